// What the terminal type on standard output can do, read from its terminfo
// entry without taking the terminal.
#pragma once

namespace meshplace {

enum class TerminalType { usable, unknown, cannot_move_cursor };

// `unknown` when TERM names no terminfo entry; `cannot_move_cursor` for a
// terminal without cursor addressing (TERM=dumb, a printing terminal), on
// which the screen could not be drawn.
TerminalType check_terminal_type();

}  // namespace meshplace
