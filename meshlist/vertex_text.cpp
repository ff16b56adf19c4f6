#include "meshlist/vertex_text.hpp"

#include "meshlist/decimal.hpp"
#include "meshlist/vertex_read.hpp"

namespace meshlist {

void VertexTexts::fill(Entry& e, std::int32_t offset) {
    auto v = read_vertex(file_, vpos_, offset);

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

void VertexTexts::fill_tail(Entry& e) {
    char* p = e.tail;
    *p++ = ' ';
    *p++ = '{';
    p = put_decimal(p, texture_remainder(e.texture));
    *p++ = ',';
    p = put_decimal(p, texture_quotient(e.texture));
    *p++ = '}';
    *p++ = ')';
    e.tail_length = static_cast<std::uint8_t>(p - e.tail);
}

}  // namespace meshlist
