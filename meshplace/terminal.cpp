#include "meshplace/terminal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "meshplace/terminal_keys.hpp"
#include "meshplace/terminal_type.hpp"
#include "objfile/cp437.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace meshplace {

namespace {

// How long curses waits after an Escape, and between the characters of a key
// sequence, for the rest of the sequence: long enough for a sequence that a
// slow link splits (by 60 ms and more), short enough that Escape alone acts
// within a fifth of a second.
constexpr int escape_delay_ms = 150;
constexpr std::uint16_t escape = 27;

// What a signal handler needs to give the terminal back. A handler can reach
// only static storage, and a process has one terminal, so this state is kept
// once per process; it is filled before the handlers can use it and read
// with nothing but async-signal-safe calls.
struct SignalRestore {
    volatile std::sig_atomic_t curses_active = 0;
    bool have_tty_modes = false;
    termios tty_modes{};
    std::array<char, 256> sequence{};  // attributes off, cursor normal, keypad off, main screen
    std::size_t sequence_length = 0;
    bool handlers_installed = false;
    volatile std::sig_atomic_t stop_requested = 0;  // Ctrl-Z: SIGTSTP came
};
SignalRestore signal_restore;
SCREEN* screen = nullptr;

void write_all(int fd, const char* text, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

extern "C" void on_stop_signal(int) { signal_restore.stop_requested = 1; }

extern "C" void on_fatal_signal(int signal_number) {
    if (signal_restore.curses_active) {
        write_all(STDOUT_FILENO, signal_restore.sequence.data(), signal_restore.sequence_length);
        if (signal_restore.have_tty_modes) tcsetattr(STDIN_FILENO, TCSANOW, &signal_restore.tty_modes);
    }
    objfile::end_by_signal(signal_number);
}

sigset_t signal_set(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return set;
}

// Held back while the terminal changes hands, so that a handler never sees
// the terminal half given back.
using SignalBlock = objfile::EndingSignalsHeld;

void append_capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    std::size_t n = std::strlen(value);
    auto& r = signal_restore;
    if (n > r.sequence.size() - r.sequence_length) return;
    std::memcpy(r.sequence.data() + r.sequence_length, value, n);
    r.sequence_length += n;
}

void prepare_signal_restore() {
    signal_restore.sequence_length = 0;
    for (const char* name : {"sgr0", "op", "cnorm", "rmkx", "rmcup"}) append_capability(name);
}

// Colours: pair number for a PC foreground (0-15) and background (0-7).
enum class ColourDepth { none, eight, sixteen };
ColourDepth colour_depth = ColourDepth::none;

short curses_colour(int pc_colour) {
    static constexpr std::array<short, 8> base = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    return static_cast<short>(base[static_cast<std::size_t>(pc_colour & 7)] + ((pc_colour & 8) ? 8 : 0));
}

short pair_number(int fg, int bg) {
    if (colour_depth == ColourDepth::sixteen) return static_cast<short>(bg * 16 + fg);
    return static_cast<short>(bg * 8 + (fg & 7));
}

void set_up_colours() {
    if (!has_colors() || start_color() == ERR) return;
    if (COLORS >= 16 && COLOR_PAIRS >= 8 * 16) {
        colour_depth = ColourDepth::sixteen;
    } else if (COLOR_PAIRS >= 8 * 8) {
        colour_depth = ColourDepth::eight;
    } else {
        return;
    }
    // Pair 0 cannot be redefined: make the default colours black on black,
    // which is what pair 0 stands for and what shows beyond the 80 x 25 cells.
    assume_default_colors(COLOR_BLACK, COLOR_BLACK);
    int foregrounds = colour_depth == ColourDepth::sixteen ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < foregrounds; ++fg) {
            if (short pair = pair_number(fg, bg); pair != 0) init_pair(pair, curses_colour(fg), curses_colour(bg));
        }
    }
}

// An ASCII character in place of a glyph the locale cannot show: lines as
// '-' and '|', corners and junctions as '+', blocks as '#'.
wchar_t ascii_stand_in(char32_t glyph) {
    switch (glyph) {
    case U'\u2500': case U'\u2501': case U'\u2550': return L'-';
    case U'\u2502': case U'\u2503': case U'\u2551': return L'|';
    default: break;
    }
    if (glyph >= U'\u2500' && glyph <= U'\u257F') return L'+';
    if (glyph >= U'\u2580' && glyph <= U'\u259F') return L'#';
    return L'?';
}

bool locale_can_show(wchar_t glyph) {
    std::array<char, MB_LEN_MAX> bytes{};
    std::mbstate_t state{};
    return std::wcrtomb(bytes.data(), glyph, &state) != static_cast<std::size_t>(-1);
}

cchar_t cell_image(const Cell& cell, wchar_t glyph) {
    int fg = cell.attr & 0x0F;
    int bg = (cell.attr >> 4) & 0x07;
    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    switch (colour_depth) {
    case ColourDepth::sixteen: pair = pair_number(fg, bg); break;
    case ColourDepth::eight:
        pair = pair_number(fg, bg);
        if (fg & 8) attrs |= A_BOLD;
        break;
    case ColourDepth::none:
        if (bg != 0) attrs |= A_REVERSE;
        if (fg & 8) attrs |= A_BOLD;
        break;
    }
    wchar_t text[2] = {glyph, L'\0'};
    cchar_t image{};
    setcchar(&image, text, attrs, pair, nullptr);
    return image;
}

// The keystroke word of a key without a character: its scan code.
constexpr std::uint16_t scan(int code) { return static_cast<std::uint16_t>(code << 8); }

std::optional<std::uint16_t> function_key(wint_t code) {
    switch (code) {
    case KEY_UP: return scan(72);
    case KEY_DOWN: return scan(80);
    case KEY_LEFT: return scan(75);
    case KEY_RIGHT: return scan(77);
    case KEY_HOME: case KEY_A1: case KEY_FIND: return scan(71);
    case KEY_END: case KEY_C1: case KEY_SELECT: return scan(79);
    case KEY_PPAGE: case KEY_A3: return scan(73);
    case KEY_NPAGE: case KEY_C3: return scan(81);
    case KEY_B2: return scan(76);
    case KEY_IC: return scan(82);
    case KEY_DC: return scan(83);
    case KEY_BTAB: return scan(15);
    case KEY_BACKSPACE: return 8;
    case KEY_ENTER: return 13;
    default: break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(10)) return scan(59 + static_cast<int>(code - KEY_F(1)));
    if (code == KEY_F(11)) return scan(133);
    if (code == KEY_F(12)) return scan(134);
    return std::nullopt;
}

std::optional<std::uint16_t> character_key(wint_t ch) {
    if (ch == L'\n' || ch == L'\r') return 13;
    if (ch == 127) return 8;  // the Backspace key of most terminals
    if (ch < 128) return static_cast<std::uint16_t>(ch);
    auto code = objfile::unicode_to_cp437(static_cast<char32_t>(ch));
    if (!code) return std::nullopt;
    return *code;
}

// Ends the program with the message about the terminal type in TERM.
[[noreturn]] void refuse_terminal(const char* why) {
    const char* term = std::getenv("TERM");
    objfile::fatalexit(std::string("Couldn't set up the terminal (TERM=") + (term ? term : "") + ")" + why + "\n");
}

}  // namespace

TerminalBackend::TerminalBackend() {
    auto& r = signal_restore;
    if (check_terminal_type() == TerminalType::cannot_move_cursor) refuse_terminal(": it cannot move the cursor");
    r.have_tty_modes = tcgetattr(STDIN_FILENO, &r.tty_modes) == 0;
    install_signal_handlers();
    take_stop_signal();
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");  // number formatting never follows the user's locale
    {
        SignalBlock block;
        screen = newterm(nullptr, stdout, stdin);
        if (screen == nullptr) {
            give_back_stop_signal();
            refuse_terminal("");
        }
        prepare_signal_restore();
        r.curses_active = 1;
        active_ = true;
    }
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    if (std::getenv("ESCDELAY") == nullptr) set_escdelay(escape_delay_ms);
    set_up_colours();
    for (unsigned code = 0; code < glyphs_.size(); ++code) {
        auto glyph = static_cast<wchar_t>(objfile::cp437_to_unicode(static_cast<unsigned char>(code)));
        glyphs_[code] = locale_can_show(glyph) ? glyph : ascii_stand_in(static_cast<char32_t>(glyph));
    }
}

TerminalBackend::~TerminalBackend() { restore(); }

void TerminalBackend::show(const Console& console) {
    shown_ = console;
    draw();
}

void TerminalBackend::draw() {
    int rows = std::min(LINES, Console::rows);
    int columns = std::min(COLS, Console::columns);
    std::array<cchar_t, Console::columns> line;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const Cell& cell = shown_.cell(column, row);
            line[static_cast<std::size_t>(column - 1)] = cell_image(cell, glyphs_[cell.ch]);
        }
        mvadd_wchnstr(row - 1, 0, line.data(), columns);
    }
    bool cursor_fits = shown_.cursor_row() <= rows && shown_.cursor_column() <= columns;
    bool cursor_on = shown_.cursor_visible() && cursor_fits;
    if (cursor_on != cursor_on_) curs_set(cursor_on ? 1 : 0);
    cursor_on_ = cursor_on;
    if (cursor_fits) move(shown_.cursor_row() - 1, shown_.cursor_column() - 1);
    refresh();
}

std::optional<std::uint16_t> TerminalBackend::wait_key() {
    if (!active_) return std::nullopt;
    for (;;) {
        if (signal_restore.stop_requested) stop_and_resume();
        wint_t ch = 0;
        // What curses holds already comes first; else the wait for input,
        // during which Ctrl-Z may stop the program.
        nodelay(stdscr, TRUE);
        int kind = get_wch(&ch);
        if (kind == ERR) {
            if (!wait_for_input()) continue;
            nodelay(stdscr, FALSE);
            kind = get_wch(&ch);
            if (kind == ERR) return std::nullopt;
        }
        if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
            erase();
            draw();
            continue;
        }
        if (kind == KEY_CODE_YES) return function_key(ch).value_or(unknown_key);
        if (ch == escape) return escape_or_sequence();
        if (auto key = character_key(ch)) return key;
    }
}

// An Escape that the terminal description did not match as the start of a
// key: the sequence after it read whole (see KeySequence), or the Escape key.
// Curses has waited for the character after the Escape already; the rest of
// a sequence is given as long again for each character. What does not
// belong to the sequence is given back, to be read as the next key.
std::uint16_t TerminalBackend::escape_or_sequence() {
    KeySequence sequence;
    int delay = 0;
    for (;;) {
        wtimeout(stdscr, delay);
        wint_t ch = 0;
        int kind = get_wch(&ch);
        KeySequence::Step step = kind == OK ? sequence.feed(ch) : sequence.interrupt();
        bool belongs = step == KeySequence::Step::more || step == KeySequence::Step::done;
        if (kind == OK && !belongs) unget_wch(ch);
        if (kind == KEY_CODE_YES) ungetch(static_cast<int>(ch));
        switch (step) {
        case KeySequence::Step::more: break;
        case KeySequence::Step::done: return sequence.key();
        case KeySequence::Step::not_a_sequence: return escape;
        case KeySequence::Step::broken: return unknown_key;
        }
        delay = get_escdelay();
    }
}

bool TerminalBackend::wait_for_input() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    sigset_t during_wait;
    sigprocmask(SIG_SETMASK, nullptr, &during_wait);
    if (stop_taken_) sigdelset(&during_wait, SIGTSTP);
    // Any other failure than a signal is left to the read, which reports it.
    return ppoll(&input, 1, nullptr, &during_wait) >= 0 || errno != EINTR;
}

void TerminalBackend::stop_and_resume() {
    signal_restore.stop_requested = 0;
    {
        SignalBlock block;
        endwin();
        signal_restore.curses_active = 0;
    }
    // Stopped as the signal would have stopped it, then continued by `fg`.
    struct sigaction stop {}, ours {};
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp = signal_set({SIGTSTP});
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    // The whole screen drawn again, and the modes curses set: its resume
    // leaves the keypad off, so the first arrow key would read as Escape.
    SignalBlock block;
    clearok(curscr, TRUE);
    draw();
    keypad(stdscr, TRUE);
    signal_restore.curses_active = 1;
}

// Ctrl-Z while the terminal is ours: the handler only notes it; the wait for
// a key gives the terminal back, stops, and takes it again when continued.
// SIGTSTP stays blocked but during that wait. A stop signal that is ignored
// (a program started without job control) stays ignored.
void TerminalBackend::take_stop_signal() {
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    if (current.sa_handler != SIG_DFL) return;
    sigset_t tstp = signal_set({SIGTSTP});
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigfillset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    signal_restore.stop_requested = 0;
    stop_taken_ = true;
}

void TerminalBackend::give_back_stop_signal() {
    if (!stop_taken_) return;
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, nullptr);
    sigset_t tstp = signal_set({SIGTSTP});
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    stop_taken_ = false;
}

void TerminalBackend::restore() {
    if (!active_) return;
    {
        SignalBlock block;
        endwin();
        delscreen(screen);
        screen = nullptr;
        signal_restore.curses_active = 0;
        active_ = false;
    }
    give_back_stop_signal();
}

void install_signal_handlers() {
    if (signal_restore.handlers_installed) return;
    objfile::handle_ending_signals(on_fatal_signal, objfile::WhenIgnored::handled);
    signal_restore.handlers_installed = true;
}

}  // namespace meshplace
