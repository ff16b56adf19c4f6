#include "meshconv/threedv.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "objfile/decimal.hpp"

namespace meshconv {

namespace {

// The table as printed cells: six hex digits per entry in storage order,
// blue, green, red (0x3434fc is blue 0x34, green 0x34, red 0xfc).
constexpr std::uint32_t coltab_cells[256] = {
    0x000000, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 0
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 8
    0xfcfcfc, 0xececec, 0xe0e0e0, 0xd0d0d0, 0xc4c4c4, 0xb8b8b8, 0xa8a8a8, 0x9c9c9c,  // 16
    0x8c8c8c, 0x808080, 0x747474, 0x646464, 0x585858, 0x484848, 0x3c3c3c, 0x303030,  // 24
    0x1c1818, 0x0c0808, 0x000000, 0xfcfcfc, 0xe8e8e8, 0xd8d8d8, 0xc8c8c8, 0xb8b8b8,  // 32
    0xa4a4a4, 0x949494, 0x848484, 0x747474, 0x606060, 0x505050, 0x404040, 0x303030,  // 40
    0x1c1c1c, 0x101010, 0x000000, 0x3434fc, 0x2830c8, 0x1c2898, 0x101c64, 0x081034,  // 48
    0x1044fc, 0x002cfc, 0x0024e0, 0x001cb0, 0x001488, 0x5858ec, 0x4444e4, 0x3434d4,  // 56
    0x2020c4, 0x1010ac, 0x0868fc, 0x044cdc, 0x0438bc, 0x04249c, 0x041880, 0xa068e4,  // 64
    0x9054c8, 0x8440ac, 0x743090, 0x642478, 0xb8b0fc, 0x8c84f0, 0x6864cc, 0x4c48a8,  // 72
    0x343488, 0xa478c0, 0x8058a0, 0x603c84, 0x442464, 0x2c1448, 0x10c8a0, 0x18a094,  // 80
    0x1c7478, 0x184850, 0x10242c, 0x348000, 0x346000, 0x204c04, 0x283818, 0x383820,  // 88
    0xc8c8c0, 0xb0b898, 0x9cac78, 0x848844, 0x806c28, 0x94bc60, 0x74a448, 0x648830,  // 96
    0x586c1c, 0x545814, 0x00c014, 0x00a010, 0x007008, 0x004804, 0x143014, 0xbc9cac,  // 104
    0x947484, 0x846874, 0x745864, 0x644854, 0xa460a0, 0x904c84, 0x7c386c, 0x682854,  // 112
    0x541c40, 0x9c685c, 0x885440, 0x784428, 0x5c3010, 0x402404, 0xd03c30, 0xa81c1c,  // 120
    0x800c18, 0x580414, 0x30000c, 0xdcc49c, 0xccac7c, 0xb08c50, 0x98702c, 0x805c10,  // 128
    0xcca474, 0xa87444, 0x844c24, 0x602808, 0x401000, 0xf88808, 0xdc7004, 0xc05c00,  // 136
    0xa44800, 0x883800, 0x74a8e0, 0x5484c0, 0x3c64a0, 0x2c4c7c, 0x203458, 0x00cce4,  // 144
    0x04b4d8, 0x08a0d0, 0x0c8cc8, 0x147cc0, 0xc4e4ec, 0x8ce4ec, 0x20dcfc, 0x00c8e8,  // 152
    0x18bcdc, 0xf4ecf4, 0xe0d4dc, 0xd0bcc4, 0xbca4a8, 0xac9490, 0xe4e4ec, 0xcccce4,  // 160
    0xb4b4dc, 0x9c9cd4, 0x8888cc, 0xd8e0f4, 0xa4b0d8, 0x7488c0, 0x5064a4, 0x30488c,  // 168
    0x00a4dc, 0x500000, 0x0000fc, 0x0000cc, 0x00009c, 0x948400, 0xfce400, 0xecd400,  // 176
    0x5c00fc, 0x4000b0, 0x5c1c18, 0x842c28, 0xd04840, 0x00d4fc, 0xd0008c, 0xfc00ac,  // 184
    0x00942c, 0x00dc40, 0x00fc4c, 0x00fc88, 0x00b4d4, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 192
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 200
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 208
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0x0000fc, 0xfcfcfc, 0xecdcdc, 0xdcc4c4,  // 216
    0xccacac, 0xc0989c, 0xb08888, 0xa4787c, 0x986c6c, 0x8c5c60, 0x805054, 0x744048,  // 224
    0x68383c, 0x5c2c34, 0x50242c, 0x441c24, 0x38181c, 0x301014, 0x240c10, 0x1c080c,  // 232
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc,  // 240
    0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfc00fc, 0xfcfcfc,  // 248
};

constexpr std::array<std::uint8_t, 1024> entries_from_cells() {
    std::array<std::uint8_t, 1024> table{};
    for (std::size_t k = 0; k < 256; ++k) {
        table[4 * k] = static_cast<std::uint8_t>(coltab_cells[k] >> 16);     // blue
        table[4 * k + 1] = static_cast<std::uint8_t>(coltab_cells[k] >> 8);  // green
        table[4 * k + 2] = static_cast<std::uint8_t>(coltab_cells[k]);       // red
    }
    return table;
}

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

const std::array<std::uint8_t, 1024> def_coltab = entries_from_cells();

Colour colour_of(std::int32_t colour_index) {
    std::size_t coloff = 4 * std::size_t{static_cast<std::uint8_t>(colour_index)};
    return {def_coltab[coloff + 2] / 255.0, def_coltab[coloff + 1] / 255.0, def_coltab[coloff] / 255.0};
}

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
