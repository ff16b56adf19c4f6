// The choice of each material's colour index, texture map and texture
// coordinates, made once per material at its first use.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "meshimport/colour_match.hpp"
#include "meshimport/mesh_records.hpp"
#include "meshimport/options.hpp"
#include "objfile/output.hpp"

namespace meshimport {

// A material of a model: its name (empty for faces without one), its base
// colour in linear components when it has one, and whether it is textured.
struct ModelMaterial {
    std::string name;
    std::optional<LinearColour> colour;
    bool textured = false;
};

struct MaterialChoice {
    PolygonMaterial polygon;
    // What a corner's texture coordinates are: the halves of its texture
    // word as the exports write them, texels of a texture of the size
    // given on the command line (v flipped), or nothing.
    enum class Texture { halves, texels, none };
    Texture texture = Texture::none;
};

// The colour a material without one gets matched from: the base colour
// that Blender gives a new material.
constexpr LinearColour default_colour = {0.8, 0.8, 0.8};

class MaterialChooser {
public:
    // Lines about matched colours go to `out`.
    MaterialChooser(const Options& options, objfile::Sink& out) : options_(options), out_(out) {}
    const MaterialChoice& choose(const ModelMaterial& material);

private:
    MaterialChoice decide(const ModelMaterial& material);
    MaterialChoice choose_unchecked(const ModelMaterial& material);

    const Options& options_;
    objfile::Sink& out_;
    std::map<std::string, MaterialChoice> chosen_;
};

}  // namespace meshimport
