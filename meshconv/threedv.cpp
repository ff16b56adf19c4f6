#include "meshconv/threedv.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "objfile/decimal.hpp"

namespace meshconv {

namespace {

constexpr std::size_t fixed3_width = 7;

// Right-aligns the `n` characters at `text` in `fixed3_width` at `out`
// (the two do not overlap).
char* pad_to_width(char* out, const char* text, std::size_t n) {
    std::size_t pad = n < fixed3_width ? fixed3_width - n : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, n);
    return out + pad + n;
}

}  // namespace

char* put_fixed3(char* out, double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
    return pad_to_width(out, text, static_cast<std::size_t>(end - text));
}

namespace {

// value / 100000 to three decimals is value / 100 rounded to a whole number
// of thousandths. The double quotient differs from the exact one by at most
// 2^-53 of its size (under 3e-12 here), while an exact quotient lies at
// least 1e-5 away from a rounding boundary unless it sits right on one (a
// value ending in 50). Only there does the binary value decide the
// rounding, so those few take the general path.
struct Thousandths {
    bool negative;
    bool tie;                // ends in 50: the general path decides
    std::uint32_t whole;     // up to 21475
    std::uint32_t decimals;  // 0 to 999
};

Thousandths thousandths_of(std::int32_t value) {
    bool negative = value < 0;
    std::uint32_t magnitude = negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    std::uint32_t hundreds = magnitude / 100;
    std::uint32_t rest = magnitude - 100 * hundreds;
    std::uint32_t thousandths = hundreds + (rest > 50 ? 1 : 0);
    std::uint32_t whole = thousandths / 1000;
    return {negative, rest == 50, whole, thousandths - 1000 * whole};
}

// The length of the text whose whole part has `digits` digits.
std::size_t text_length(const Thousandths& t, int digits) {
    return std::max<std::size_t>(static_cast<std::size_t>(digits) + 4 + (t.negative ? 1 : 0), fixed3_width);
}

}  // namespace

char* put_coordinate(char* out, std::int32_t value) {
    Thousandths t = thousandths_of(value);
    if (t.tie) return put_fixed3(out, value / coordinate_scale);

    // The text's length is known from the whole part's digits, so it is
    // written in place: spaces over the field, then from the right the
    // three decimals, the point, the whole part and the sign.
    int digits = objfile::decimal_digits(t.whole);
    char* end = out + text_length(t, digits);
    std::memcpy(out, "       ", fixed3_width);
    char* p = end - 3;
    p[0] = static_cast<char>('0' + t.decimals / 100);
    objfile::put_digit_pair(p + 1, t.decimals % 100);
    *--p = '.';
    objfile::put_digits(p, t.whole);
    p -= digits;
    if (t.negative) *--p = '-';
    return end;
}

char* format_vertex_line(char* out, const objfile::VertexEntry& vertex) {
    char* p = out;
    *p++ = '(';
    for (std::int32_t value : {vertex.x, vertex.y, vertex.z}) {
        *p++ = ' ';
        p = put_coordinate(p, value);
    }
    std::memcpy(p, " )\n", 3);
    return p + 3;
}

std::string colour_line(const Colour& colour) {
    char text[3 * 32 + 8];
    char* p = text;
    *p++ = '(';
    for (double value : {colour.red, colour.green, colour.blue}) {
        *p++ = ' ';
        p = put_fixed3(p, value);
    }
    std::memcpy(p, " )\n", 3);
    return std::string(text, static_cast<std::size_t>(p + 3 - text));
}

std::size_t wide_coordinate_length(std::int32_t value) {
    Thousandths t = thousandths_of(value);
    if (!t.tie) return text_length(t, objfile::decimal_digits(t.whole));
    char text[max_number_length];
    return static_cast<std::size_t>(put_coordinate(text, value) - text);
}

std::size_t decimal_length(std::int64_t value) {
    if (value >= 0 && value < 10) return 1;
    char text[24];
    return static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
}

void put_face_count(objfile::OutBuffer& out, std::int64_t corners) { out.put_int(corners); }

CornerNumbers::CornerNumbers(std::int64_t first) : next_(first), last_digit_(static_cast<int>(first % 10)) {
    char text[room] = {' '};
    length_ = static_cast<std::size_t>(std::to_chars(text + 1, text + room, first).ptr - text);
    for (std::size_t i = 0; i < length_; ++i) add_to_char(i, static_cast<unsigned char>(text[i]));
}

void CornerNumbers::carry() {
    last_digit_ = 0;
    std::size_t i = length_ - 1;
    for (; char_at(i) == '9'; --i) add_to_char(i, '0' - '9');
    if (i > 0) return add_to_char(i, 1);
    // All nines: one digit more, "1" followed by the zeros.
    add_to_char(1, 1);
    add_to_char(length_, '0');
    ++length_;
}

void put_face_end(objfile::OutBuffer& out) { out.put('\n'); }

void put_shell_line(objfile::OutBuffer& out, std::int64_t vertices, std::int64_t faces) {
    out.put("shell {; Vertices = ");
    out.put_int(vertices);
    out.put(", Faces = ");
    out.put_int(faces);
    out.put('\n');
}

std::string shell_line(std::int64_t vertices, std::int64_t faces) {
    objfile::StringSink text;
    objfile::OutBuffer out(text, std::string(), 128);
    put_shell_line(out, vertices, faces);
    out.flush();
    return text.text;
}

}  // namespace meshconv
