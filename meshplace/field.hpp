// The kit's one-line input field: shows a text at a position, lets the user
// edit it in a field of fixed width and gives it back when Enter, Escape or
// Page down ends the input. The kit variables NUR_ZAHLEN (digits only),
// CLR_INP (the first typed character clears the field) and DATE (cells 2 and
// 5 are separators) switch its modes.
#pragma once

#include <string>

#include "meshplace/kit.hpp"

namespace meshplace {

// Edits `eingstr` in the field of `anzahl` cells from window column `xpos`,
// row `ypos`; the ending key is left in `kit.LAST_KEY`. The field has at most
// 79 cells (a wider one is cut to 79) and holds at most 79 characters of the
// initial text.
void getxyinpstr(Kit& kit, int xpos, int ypos, int anzahl, std::string& eingstr);

}  // namespace meshplace
