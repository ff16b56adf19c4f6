#include "meshlist/vertex_text.hpp"

#include <cstring>

#include "meshlist/decimal.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshlist {

void VertexTexts::fill(Entry& e, std::int32_t offset) {
    std::int64_t position = vpos_ + offset;
    if (position < 0) objfile::fatalexit("Couldn't seek to vertex information.\n");
    unsigned char raw[objfile::vertex_entry_size];
    if (file_.read_at(position, raw, sizeof raw) != sizeof raw) objfile::fatalexit("Couldn't read vertex.\n");
    auto v = objfile::VertexEntry::decode(raw);
    if (v.zero != 0) objfile::fatalexit("Assumption error - vertex[0] not 0\n");

    char* p = e.textured;
    *p++ = ' ';
    *p++ = '(';
    p = put_decimal(p, v.x);
    *p++ = ',';
    p = put_decimal(p, v.y);
    *p++ = ',';
    p = put_decimal(p, v.z);
    auto xyz_length = static_cast<std::size_t>(p - e.textured);
    std::memcpy(e.plain, e.textured, xyz_length);
    e.plain[xyz_length] = ')';
    e.plain_length = static_cast<std::uint8_t>(xyz_length + 1);

    // The texture word's two halves: remainder and quotient of the signed
    // division by 65536.
    *p++ = ' ';
    *p++ = '{';
    p = put_decimal(p, v.texture % 65536);
    *p++ = ',';
    p = put_decimal(p, v.texture / 65536);
    *p++ = '}';
    *p++ = ')';
    e.textured_length = static_cast<std::uint8_t>(p - e.textured);
    e.offset = offset;
}

}  // namespace meshlist
