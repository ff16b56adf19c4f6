/*
 * Turns a model's material into a colour index, an optional texture map and a way of reading
 * texture coordinates. Choices are kept by name alone, so a later material of the same name gets
 * the first one's choice, whatever its colour. A new name is decided and its texture map checked
 * before the choice is stored.
 */
#include "meshimport/materials.hpp"

#include <charconv>

#include "objfile/fatal.hpp"
#include "objfile/object_builder.hpp"

namespace meshimport {

namespace {

// to_chars writes no terminating zero, so its end pointer bounds the string: 1.5 gives 1.50.
std::string fixed2(double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    return std::string(text, end);
}

std::string quoted(const std::string& name) { return name.empty() ? "(none)" : "\"" + name + "\""; }

}  // namespace

const MaterialChoice& MaterialChooser::choose(const ModelMaterial& material) {
    auto found = chosen_.find(material.name);
    if (found != chosen_.end()) return found->second;
    // Map nodes do not move, so references returned earlier stay valid as names are added.
    return chosen_.emplace(material.name, decide(material)).first->second;
}

MaterialChoice MaterialChooser::decide(const ModelMaterial& material) {
    MaterialChoice choice = choose_unchecked(material);
    // A word inside a record that reads as a record word misleads a search
    // for the next record.
    if (choice.polygon.tmap && objfile::reads_as_record_word(*choice.polygon.tmap))
        objfile::fatalexit("Material " + quoted(material.name) + ": texture map " + std::to_string(*choice.polygon.tmap) +
                           " cannot be stored: it reads as a record word\n");
    return choice;
}

MaterialChoice MaterialChooser::choose_unchecked(const ModelMaterial& material) {
    MaterialChoice choice;
    // A recognised name overrides the material's own colour and textured flag, and writes no line.
    if (auto named = material_from_name(material.name)) {
        choice.polygon = {named->colour, named->tmap};
        choice.texture = named->tmap ? MaterialChoice::Texture::halves : MaterialChoice::Texture::none;
        return choice;
    }
    NearestEntry nearest = nearest_entry(material.colour.value_or(default_colour));
    choice.polygon.colour = static_cast<std::uint8_t>(nearest.index);
    // Without a texture map in the options, a textured material stays untextured and its texture
    // coordinates go unused.
    if (material.textured && options_.tmap) {
        choice.polygon.tmap = options_.tmap;
        choice.texture = MaterialChoice::Texture::texels;
    }
    std::string line = "Material " + quoted(material.name) + ": colour " + std::to_string(nearest.index);
    if (material.colour) line += ", the nearest (CIEDE2000 " + fixed2(nearest.difference) + ")";
    else line += ", the nearest to the default grey (the material gives no colour)";
    if (choice.polygon.tmap) line += ", texture map " + std::to_string(*choice.polygon.tmap);
    line += "\n";
    if (!out_.write(line.data(), line.size())) objfile::fatalexit("Couldn't write standard output\n");
    return choice;
}

}  // namespace meshimport
