/*
 * Formats vertex entries into table slots: `fill` reads an entry and writes its plain text, and
 * `fill_textured` later extends that text in place.
 */
#include "meshlist/vertex_text.hpp"

#include <cstring>

#include "meshlist/decimal.hpp"
#include "meshlist/vertex_read.hpp"

namespace meshlist {

void VertexTexts::fill(Entry& e, std::int32_t offset) {
    // Read before the slot is touched, so a failed lookup leaves its old entry whole.
    auto v = read_vertex(file_, vpos_, offset, reads_);

    char* p = e.text;
    *p++ = ' ';
    *p++ = '(';
    p = put_decimal(p, v.x);
    *p++ = ',';
    p = put_decimal(p, v.y);
    *p++ = ',';
    p = put_decimal(p, v.z);
    *p++ = ')';
    e.plain_length = static_cast<std::uint8_t>(p - e.text);
    e.texture = v.texture;
    e.textured_length = 0;
    e.offset = offset;
}

// The plain text without its ")", then the texture word's two halves.
void VertexTexts::fill_textured(Entry& e) {
    // Starts on the closing bracket: " (1,2,3)" has length 8, so writing begins at index 7.
    char* p = e.text + e.plain_length - 1;
    *p++ = ' ';
    *p++ = '{';
    // A texture word of 131075 gives {3,2}, and -1 gives {-1,0}.
    p = put_decimal(p, texture_remainder(e.texture));
    *p++ = ',';
    p = put_decimal(p, texture_quotient(e.texture));
    *p++ = '}';
    *p++ = ')';
    e.textured_length = static_cast<std::uint8_t>(p - e.text);
}

}  // namespace meshlist
