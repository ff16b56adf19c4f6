// Code page 437 and Unicode: the glyph each of the 256 codes shows on the
// editor's screen, the code a typed character has, and the text of names
// stored in the code page as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace objfile {

// The Unicode character that shows code `code` (0 and 255 show as blanks).
char32_t cp437_to_unicode(unsigned char code);

// The code page 437 code of a typed character: ASCII 32..126 as itself, the
// characters of codes 128..255 as their codes; nullopt for everything else,
// such characters cannot be typed.
std::optional<unsigned char> unicode_to_cp437(char32_t ch);

// Bytes in code page 437 as UTF-8 text: codes 0..127 are ASCII, control
// codes included (they are characters of the code page, not the screen
// symbols that show them), codes 128..255 their characters. Every byte
// sequence gives valid UTF-8, and encoding the text back into code page 437
// gives the bytes again.
std::string cp437_to_utf8(std::string_view bytes);

// Text from a file as it goes to a terminal: the control codes, with which
// a file could drive the terminal, show as '?', as file listings show them.
// Name bytes as they are stored: codes 0..31 and 127..159.
std::string terminal_safe_bytes(std::string_view bytes);
// UTF-8 text: the characters U+0000..U+001F and U+007F..U+009F; a byte
// that begins no whole UTF-8 character counts as a code, as above.
std::string terminal_safe_utf8(std::string_view text);

}  // namespace objfile
