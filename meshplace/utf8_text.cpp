/*
 * Decodes a single UTF-8 character: the lead byte fixes the length, and the range check comes
 * last.
 */
#include "meshplace/utf8_text.hpp"

namespace meshplace {

std::optional<Utf8Char> utf8_char_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // `at` must lie inside `text`; this read has no check.
    unsigned char lead = byte(0);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t size = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (size == 0 || text.size() - at < size) return std::nullopt;
    // The shift leaves the lead's payload bits: C3 84 gives 3, then 3 << 6 | 4 = 0xC4.
    char32_t code = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        code = code << 6 | (byte(i) & 0x3F);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[size] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return std::nullopt;
    return Utf8Char{code, size};
}

}  // namespace meshplace
