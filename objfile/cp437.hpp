// Code page 437 and Unicode: the glyph each of the 256 codes shows on the
// editor's screen, and the code a typed character has.
#pragma once

#include <optional>

namespace objfile {

// The Unicode character that shows code `code` (0 and 255 show as blanks).
char32_t cp437_to_unicode(unsigned char code);

// The code page 437 code of a typed character: ASCII 32..126 as itself, the
// characters of codes 128..255 as their codes; nullopt for everything else,
// such characters cannot be typed.
std::optional<unsigned char> unicode_to_cp437(char32_t ch);

}  // namespace objfile
