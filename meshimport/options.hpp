// The command line of the import:
//   meshimport [-o OUT.3do] [options] MODEL.obj|MODEL.glb|MODEL.gltf
//   meshimport --help | --version
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace meshimport {

struct Options {
    enum class Action { import, help, version };
    Action action = Action::import;
    std::string model;
    // As given with -o, else beside the model: its name up to the first
    // '.' with ".3DO" appended.
    std::string output;
    double scale = 100000;
    bool force = false;
    // glTF: every triangle a face of its own.
    bool triangles = false;
    // OBJ `Kd` colours are sRGB values instead of linear ones.
    bool srgb_kd = false;
    // For textured materials of other names: the texture map their polygons
    // get and the texture's size in texels.
    std::optional<std::int32_t> tmap;
    std::optional<std::pair<std::int32_t, std::int32_t>> texture_size;
};

// The options of `args` (args[0] is the name the tool was started under);
// a usage error raises its message.
Options parse_options(const std::vector<std::string>& args);

extern const char* const help_text;

// The object file beside `model`: `car.obj` gives `car.3DO`.
std::string default_output(const std::string& model);

}  // namespace meshimport
