// The vertex entry a polygon corner leads to, read and checked: the one
// lookup that the text and the JSON listing share.
#pragma once

#include <cstdint>

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace meshlist {

// The entry at data offset `offset`, the data area starting at file position
// `vpos`. An entry outside the file or whose first value is not 0 ends the
// listing.
objfile::VertexEntry read_vertex(objfile::BufferedFile& file, std::int64_t vpos, std::int32_t offset);

// The texture word's two halves: remainder and quotient of the signed
// division by 65536.
inline std::int32_t texture_remainder(std::int32_t texture) { return texture % 65536; }
inline std::int32_t texture_quotient(std::int32_t texture) { return texture / 65536; }

}  // namespace meshlist
