#include "meshlist/vertex_text.hpp"

#include "meshlist/decimal.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshlist {

void VertexTexts::fill(Entry& e, std::int32_t offset) {
    std::int64_t position = vpos_ + offset;
    if (position < 0) objfile::fatalexit("Couldn't seek to vertex information.\n");
    // The entry straight from the file's cached block where it lies in one.
    unsigned char spare[objfile::vertex_entry_size];
    const unsigned char* raw = spare;
    auto w = file_.window(position);
    if (w.size() >= sizeof spare) raw = w.data();
    else if (file_.read_at(position, spare, sizeof spare) != sizeof spare) objfile::fatalexit("Couldn't read vertex.\n");
    auto v = objfile::VertexEntry::decode(raw);
    if (v.zero != 0) objfile::fatalexit("Assumption error - vertex[0] not 0\n");

    char* p = e.xyz;
    *p++ = ' ';
    *p++ = '(';
    p = put_decimal(p, v.x);
    *p++ = ',';
    p = put_decimal(p, v.y);
    *p++ = ',';
    p = put_decimal(p, v.z);
    e.xyz_length = static_cast<std::uint8_t>(p - e.xyz);
    e.texture = v.texture;
    e.tail_length = 0;
    e.offset = offset;
}

// The texture word's two halves: remainder and quotient of the signed
// division by 65536.
void VertexTexts::fill_tail(Entry& e) {
    char* p = e.tail;
    *p++ = ' ';
    *p++ = '{';
    p = put_decimal(p, e.texture % 65536);
    *p++ = ',';
    p = put_decimal(p, e.texture / 65536);
    *p++ = '}';
    *p++ = ')';
    e.tail_length = static_cast<std::uint8_t>(p - e.tail);
}

}  // namespace meshlist
