// The placements of an object file, and the object files they place, found
// beside it the way the editor finds a track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshconv/object_input.hpp"
#include "objfile/format.hpp"

namespace meshconv {

struct Placement {
    std::int64_t data_offset;  // of the record word
    objfile::T0F_SEGMENT segment;
    std::optional<std::string> name;    // the 3DO name it selects, raw bytes; none for no entry
    std::optional<std::size_t> mesh;    // the glTF mesh it carries
};

// Reads the 3DO name of each placement from the file's 3DO name table.
// Returns how many select no entry of the table.
std::int64_t name_placements(ObjectInput& input, std::vector<Placement>& placements);

// The object file that the 3DO name `name` selects beside `object_path`:
// the name with ".3DO", letter case ignored. None when there is no such
// file, or the name is empty or holds a '/'.
std::optional<std::string> find_placed_file(const std::string& object_path, std::string_view name);

// `bytes` as UTF-8: as they are when they are UTF-8 already, else read as
// code page 437.
std::string utf8_name(std::string_view bytes);

}  // namespace meshconv
