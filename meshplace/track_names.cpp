/*
 * Turns typed text into the forms a track is compared by. `object_names` passes the argument as
 * typed and, where it differs, its code page 437 form through `object_name`; a caller tries the
 * results in order with `names_match`, which forgives case and anything past eight characters.
 * `field_value` stands apart and clamps numbers instead of failing.
 */
#include "meshplace/track_names.hpp"

#include <algorithm>

#include "meshplace/utf8_text.hpp"
#include "objfile/cp437.hpp"
#include "objfile/object_files.hpp"

namespace meshplace {

std::string& noext(std::string& fname) {
    auto dot = fname.find('.');
    if (dot != std::string::npos) fname.erase(dot);
    return fname;
}

std::string object_name(std::string_view argument) {
    std::string name = objfile::upper(argument);
    // Upper case comes first, so ".3do" is found however it was typed. The cut is at the first
    // dot, not at the extension: "a.b.3do" becomes "A".
    if (name.find(".3DO") != std::string::npos) noext(name);
    return name;
}

namespace {

// UTF-8 text as the bytes of code page 437 it shows: ASCII as itself, the
// characters of codes 128 to 255 as their codes; nullopt for any other text.
std::optional<std::string> cp437_bytes(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size();) {
        auto ch = utf8_char_at(text, at);
        if (!ch) return std::nullopt;
        std::optional<unsigned char> code = static_cast<unsigned char>(ch->code);
        if (ch->code >= 0x80) code = objfile::unicode_to_cp437(ch->code);
        if (!code) return std::nullopt;
        bytes += static_cast<char>(*code);
        at += ch->size;
    }
    return bytes;
}

}  // namespace

std::vector<std::string> object_names(std::string_view argument) {
    std::vector<std::string> names = {object_name(argument)};
    auto bytes = cp437_bytes(argument);
    // Plain ASCII converts to itself and would only give the same name twice.
    if (bytes && *bytes != argument) names.push_back(object_name(*bytes));
    return names;
}

bool names_match(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < 8; ++i) {
        char ca = i < a.size() ? a[i] : '\0';
        char cb = i < b.size() ? b[i] : '\0';
        if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
        if (ca != cb) return false;
        // Both names ended together before the eighth character.
        if (ca == '\0') return true;
    }
    return true;
}

std::int32_t field_value(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t magnitude = 0;
    constexpr std::int64_t limit = std::int64_t{1} << 31;  // |INT32_MIN|
    // Clamping after each digit keeps the product near ten times 2^31, so a digit string of any
    // length cannot overflow 64 bits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
    std::int64_t value = negative ? -magnitude : std::min(magnitude, limit - 1);
    return static_cast<std::int32_t>(value);
}

}  // namespace meshplace
