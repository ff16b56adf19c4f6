/*
 * Translates between code page 437 and Unicode through one table indexed by code, and replaces
 * control codes in text bound for a terminal. The way back to a high code searches the same table,
 * so the two directions cannot disagree. The terminal functions leave the table alone; the UTF-8
 * one first splits its text into whole characters, so that continuation bytes are not mistaken for
 * control codes.
 */
#include "objfile/cp437.hpp"

#include <algorithm>
#include <array>

namespace objfile {

namespace {

// Code 0 shows as a blank; 1..31 and 127 show their screen symbols;
// 255 is the no-break space.
constexpr std::array<char32_t, 256> unicode_of = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Codes below this are handled as ASCII, past the table's screen symbols, in typed characters and
// in UTF-8 text.
constexpr unsigned char first_high_code = 128;

// Code 0x82 is U+00E9 and becomes C3 A9; code 0xDB is U+2588 and becomes E2 96 88. Shifts bind
// tighter than `|` and `&`, so the bits are moved into place before they are masked or marked.
void append_utf8(std::string& text, char32_t ch) {
    if (ch < 0x80) {
        text += static_cast<char>(ch);
    } else if (ch < 0x800) {
        text += static_cast<char>(0xC0 | ch >> 6);
        text += static_cast<char>(0x80 | (ch & 0x3F));
    } else {  // the code page has no character beyond the basic plane
        text += static_cast<char>(0xE0 | ch >> 12);
        text += static_cast<char>(0x80 | (ch >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

// What a terminal shows in place of a control code.
constexpr char control_shown = '?';

// The upper range is included because a terminal may obey 0x80 to 0x9F as it does the codes below
// 0x20.
bool is_control_code(unsigned char code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// The length of the UTF-8 character at the start of `text`, 0 when none
// begins there (a stray or overlong byte, a cut or surrogate sequence).
std::size_t utf8_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto follows = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    // `text` must not be empty, since this byte is read unchecked. Later bytes are read only after
    // `follows` has found them inside the text.
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so the leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!follows(1) || !follows(2)) return 0;
        // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 the surrogate U+D800.
        bool overlong = lead == 0xE0 && byte(1) < 0xA0, surrogate = lead == 0xED && byte(1) >= 0xA0;
        return overlong || surrogate ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!follows(1) || !follows(2) || !follows(3)) return 0;
        // F4 90 80 80 would be U+110000, one past the last code point.
        bool overlong = lead == 0xF0 && byte(1) < 0x90, beyond = lead == 0xF4 && byte(1) >= 0x90;
        return overlong || beyond ? 0 : 4;
    }
    return 0;
}

}  // namespace

char32_t cp437_to_unicode(unsigned char code) { return unicode_of[code]; }

std::optional<unsigned char> unicode_to_cp437(char32_t ch) {
    if (ch >= U' ' && ch <= U'~') return static_cast<unsigned char>(ch);
    // The search skips the low codes, so a screen symbol such as U+263A gives nullopt although the
    // table holds it.
    for (unsigned code = first_high_code; code < unicode_of.size(); ++code) {
        if (unicode_of[code] == ch) return static_cast<unsigned char>(code);
    }
    return std::nullopt;
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        auto code = static_cast<unsigned char>(byte);
        // Byte 0x01 stays U+0001 here, where cp437_to_unicode gives U+263A.
        append_utf8(text, code < first_high_code ? char32_t{code} : unicode_of[code]);
    }
    return text;
}

std::string terminal_safe_bytes(std::string_view bytes) {
    std::string shown(bytes);
    // One byte replaces one byte, so the length stays the same.
    for (char& c : shown)
        if (is_control_code(static_cast<unsigned char>(c))) c = control_shown;
    return shown;
}

std::string terminal_safe_utf8(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        // A length of 0 would leave the text unshortened and the loop endless.
        std::size_t n = std::max<std::size_t>(utf8_length(text), 1);  // a stray byte goes alone
        auto lead = static_cast<unsigned char>(text[0]);
        // U+0080..U+009F are the two bytes C2 80..C2 9F.
        bool c1_control = n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        // A stray 9B becomes '?' and a stray E9 is copied as it is; the pair C2 9B gives a single
        // '?'.
        bool control = n == 1 ? is_control_code(lead) : c1_control;
        if (control) shown += control_shown;
        else shown.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return shown;
}

}  // namespace objfile
