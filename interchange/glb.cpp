/*
 * Writes the numbers and headers that frame a .glb file, all of them through put_le32.
 */
#include "interchange/glb.hpp"

#include <bit>
#include <string_view>

namespace interchange {

void put_le32(objfile::OutBuffer& out, std::uint32_t v) {
    // The shifts pick the lowest byte first whatever the machine's own order: 2 goes out as 02 00
    // 00 00.
    char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                 static_cast<char>(v >> 24)};
    out.put(std::string_view(b, 4));
}

void put_float(objfile::OutBuffer& out, float f) { put_le32(out, std::bit_cast<std::uint32_t>(f)); }

void put_glb_header(objfile::OutBuffer& out, std::int64_t total, std::int64_t json_length) {
    put_le32(out, glb_magic);
    put_le32(out, glb_version);
    // The field has 32 bits, so total must be below 2^32.
    put_le32(out, static_cast<std::uint32_t>(total));
    put_chunk_header(out, json_length, json_chunk_type);
}

void put_chunk_header(objfile::OutBuffer& out, std::int64_t length, std::uint32_t type) {
    put_le32(out, static_cast<std::uint32_t>(length));
    put_le32(out, type);
}

}  // namespace interchange
