// Names of the editor: the object name looked up in a track's 3DO name
// table and the field text turned into a value. (The track is found by
// objfile::find_object_file.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meshplace {

// Cuts the name at its first '.'; nothing happens without one.
std::string& noext(std::string& fname);

// The object name as it is compared: upper case, and cut at its first '.'
// when it holds ".3DO" anywhere ("tree.3do" -> "TREE", "tree.x" -> "TREE.X").
std::string object_name(std::string_view argument);

// The object names an OBJECT argument stands for, in the order they are
// tried: its bytes as typed (see `object_name`), then, when it is UTF-8
// text of characters of code page 437 as `--list` prints names and their
// codes are other bytes, those codes ("\xC3\x84" -> "\x8E", "Ä").
std::vector<std::string> object_names(std::string_view argument);

// Two names match when their upper-case forms agree in their first 8
// characters, a NUL or the end of a name ending it.
bool names_match(std::string_view a, std::string_view b);

// The field text as a signed 32-bit value: leading blanks skipped, an
// optional sign, decimal digits up to the first other character; no digits
// give 0; values outside the 32-bit range give its nearest end.
std::int32_t field_value(std::string_view text);

}  // namespace meshplace
