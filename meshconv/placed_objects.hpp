// The placements of an object file, and the object files they place, found
// beside it the way the editor finds a track.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshconv/object_input.hpp"
#include "objfile/format.hpp"

namespace meshconv {

// A placement, small: a track may hold many (kept in a deque, which grows
// without moving them).
struct Placement {
    static constexpr std::int32_t no_name = -1;

    std::int64_t data_offset;  // of the record word
    objfile::T0F_SEGMENT segment;
    std::int32_t name = no_name;        // its 3DO name, in the names of the placements
    std::optional<std::uint32_t> mesh;  // the glTF mesh it carries
};
using Placements = std::deque<Placement>;

// Finds the 3DO name that each placement selects in the file's 3DO name
// table, and keeps each distinct name once in `names` (raw bytes). Returns
// how many placements select no entry of the table.
std::int64_t name_placements(ObjectInput& input, Placements& placements, std::vector<std::string>& names);

// The object file that the 3DO name `name` selects beside `object_path`:
// the name with ".3DO", letter case ignored. None when there is no such
// file, or the name is empty or holds a '/'.
std::optional<std::string> find_placed_file(const std::string& object_path, std::string_view name);

// `bytes` as UTF-8: as they are when they are UTF-8 already, else read as
// code page 437.
std::string utf8_name(std::string_view bytes);

}  // namespace meshconv
