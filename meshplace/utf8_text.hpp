// UTF-8 text as the batch edits and the editor's arguments meet it: one
// character at a time, ill-formed bytes told apart from characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace meshplace {

struct Utf8Char {
    char32_t code = 0;
    std::size_t size = 0;  // bytes
};

// The character that begins at byte `at` of `text`; nullopt when the bytes
// there are no well-formed UTF-8 (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, a code beyond U+10FFFF).
std::optional<Utf8Char> utf8_char_at(std::string_view text, std::size_t at);

}  // namespace meshplace
