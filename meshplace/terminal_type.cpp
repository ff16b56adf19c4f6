/*
 * Loads the terminfo entry, asks it whether the cursor can be moved, and frees it again.
 */
#include "meshplace/terminal_type.hpp"

#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace meshplace {

TerminalType check_terminal_type() {
    // Given a null error pointer, setupterm would print a message and exit instead of returning.
    int error = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return TerminalType::unknown;
    char* address = tigetstr(const_cast<char*>("cup"));
    bool can_move = address != nullptr && address != reinterpret_cast<char*>(-1) && !tigetflag(const_cast<char*>("hc"));
    del_curterm(cur_term);
    return can_move ? TerminalType::usable : TerminalType::cannot_move_cursor;
}

}  // namespace meshplace
