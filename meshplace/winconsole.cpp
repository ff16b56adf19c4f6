/*
 * Paints a grid of cells on a second screen buffer and turns console input events into key words.
 * The constructor stores the old input mode and screen in `console_restore` before it switches
 * over; `show` keeps a copy that `draw` paints, also when `wait_key` meets a resize. `restore` and
 * the control handler, which runs on another thread, both end in `give_console_back`, where an
 * atomic flag lets one of them do the work.
 */
#include "meshplace/winconsole.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "meshplace/console_keys.hpp"
#include "objfile/cp437.hpp"
#include "objfile/fatal.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace meshplace {

namespace {

// `escape_or_sequence` looks at the queue at 0, 5, 10, 15, 20 and 25 ms, so a lone Escape is
// answered after about 25 ms.
constexpr DWORD escape_wait_ms = 25;
constexpr DWORD poll_ms = 5;

// What the console handler needs to give the console back. The handler runs
// on a thread of its own, and a process has one console, so this state is
// kept once per process.
struct ConsoleRestore {
    std::atomic<bool> active{false};
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE original_screen = INVALID_HANDLE_VALUE;
    HANDLE screen = INVALID_HANDLE_VALUE;
    DWORD input_mode = 0;
    bool handler_installed = false;
};
ConsoleRestore console_restore;

// Goes straight to the handle, past the buffers of the C streams, so the text is out before
// `ExitProcess`.
void write_error(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void give_console_back() {
    auto& r = console_restore;
    // The exchange lets a single caller through, even when the handler and `restore` arrive
    // together; otherwise the screen handle could be closed twice.
    if (!r.active.exchange(false)) return;
    SetConsoleMode(r.input, r.input_mode);
    SetConsoleActiveScreenBuffer(r.original_screen);
    CloseHandle(r.screen);
}

BOOL WINAPI on_console_event(DWORD event) {
    // The old screen has to be back before the messages are written, or they could vanish with the
    // buffer that is being closed. `ExitProcess` then ends the run for every event, so the handler
    // does not return.
    give_console_back();
    write_error(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? "Interrupted\n"
                : event == CTRL_CLOSE_EVENT                        ? "Hangup\n"
                                                                   : "Terminated\n");
    write_error("Abnormal program termination\n");
    ExitProcess(objfile::exit_abnormal);
}

bool key_down_with_char(const INPUT_RECORD& event, char32_t& ch) {
    if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) return false;
    ch = event.Event.KeyEvent.uChar.UnicodeChar;
    return true;
}

}  // namespace

void install_console_handler() {
    // Windows would put the same function on its handler list a second time.
    if (console_restore.handler_installed) return;
    SetConsoleCtrlHandler(on_console_event, TRUE);
    console_restore.handler_installed = true;
}

bool on_console() {
    DWORD mode = 0;
    // The mode query fails for files and pipes, so redirecting either stream gives false.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

ConsoleBackend::ConsoleBackend() {
    auto& r = console_restore;
    install_console_handler();
    r.input = GetStdHandle(STD_INPUT_HANDLE);
    r.original_screen = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(r.input, &r.input_mode)) objfile::fatalexit("Couldn't set up the console\n");
    r.screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (r.screen == INVALID_HANDLE_VALUE) objfile::fatalexit("Couldn't set up the console\n");
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(r.screen, &info);
    // The larger of both sizes is taken because a buffer may not be smaller than its window, while
    // the grid needs its full columns and rows.
    COORD size{std::max<SHORT>(info.dwSize.X, Console::columns), std::max<SHORT>(info.dwSize.Y, Console::rows)};
    SetConsoleScreenBufferSize(r.screen, size);
    // Keys one at a time, not echoed; Ctrl-C still reaches the handler.
    SetConsoleMode(r.input, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    SetConsoleActiveScreenBuffer(r.screen);
    // Set after the handles and the old mode are stored: the handler reads those fields once it
    // has seen true here.
    r.active = true;
    active_ = true;
}

ConsoleBackend::~ConsoleBackend() { restore(); }

void ConsoleBackend::show(const Console& console) {
    // A copy, so a later resize can be redrawn without the caller.
    shown_ = console;
    draw();
}

void ConsoleBackend::draw() {
    if (!active_) return;
    HANDLE screen = console_restore.screen;
    std::array<CHAR_INFO, Console::columns * Console::rows> cells{};
    for (int row = 1; row <= Console::rows; ++row) {
        for (int column = 1; column <= Console::columns; ++column) {
            const Cell& cell = shown_.cell(column, row);
            // Cells count from 1 and the array from 0: column 1 of row 2 lands at index
            // `Console::columns`.
            CHAR_INFO& image = cells[static_cast<std::size_t>((row - 1) * Console::columns + (column - 1))];
            image.Char.UnicodeChar = static_cast<WCHAR>(objfile::cp437_to_unicode(cell.ch));
            image.Attributes = console_attribute(cell.attr);
        }
    }
    // The right and bottom edges of a `SMALL_RECT` are inclusive, hence the -1.
    SMALL_RECT area{0, 0, Console::columns - 1, Console::rows - 1};
    WriteConsoleOutputW(screen, cells.data(), COORD{Console::columns, Console::rows}, COORD{0, 0}, &area);
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(screen, &cursor);
    cursor.bVisible = shown_.cursor_visible();
    // Windows refuses a cursor size outside 1 to 100 percent, and the visibility would be lost
    // with it.
    if (cursor.dwSize == 0) cursor.dwSize = 25;
    SetConsoleCursorInfo(screen, &cursor);
    SetConsoleCursorPosition(screen, COORD{static_cast<SHORT>(shown_.cursor_column() - 1),
                                           static_cast<SHORT>(shown_.cursor_row() - 1)});
}

std::optional<std::uint16_t> ConsoleBackend::wait_key() {
    if (!active_) return std::nullopt;
    for (;;) {
        INPUT_RECORD event{};
        DWORD got = 0;
        if (!ReadConsoleInputW(console_restore.input, &event, 1, &got) || got == 0) return std::nullopt;
        // These events arrive because the constructor set `ENABLE_WINDOW_INPUT`.
        if (event.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            draw();
            continue;
        }
        if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) continue;
        const KEY_EVENT_RECORD& key = event.Event.KeyEvent;
        bool shift = (key.dwControlKeyState & SHIFT_PRESSED) != 0;
        auto word = console_key(key.wVirtualKeyCode, key.uChar.UnicodeChar, shift);
        if (!word) continue;
        // Code 27 may be the Escape key or the first character of a sequence; the events behind it
        // decide.
        if (*word == 27) return escape_or_sequence();
        return word;
    }
}

std::uint16_t ConsoleBackend::escape_or_sequence() {
    constexpr std::uint16_t escape = 27;
    HANDLE input = console_restore.input;
    EscapeSequence sequence;
    std::array<INPUT_RECORD, 16> pending{};
    for (DWORD waited = 0;; waited += poll_ms) {
        DWORD count = 0;
        // Peeking leaves the events queued, so keys that turn out not to belong to a sequence are
        // still there for the next `wait_key`.
        if (!PeekConsoleInputW(input, pending.data(), static_cast<DWORD>(pending.size()), &count)) return escape;
        // Each peek starts again at the front of the queue, so the matching must start afresh too,
        // or events already seen would be fed twice.
        sequence = EscapeSequence();
        for (DWORD i = 0; i < count; ++i) {
            char32_t ch = 0;
            if (!key_down_with_char(pending[i], ch)) continue;
            switch (sequence.feed(ch)) {
            case EscapeSequence::Step::more: continue;
            case EscapeSequence::Step::not_a_sequence: return escape;
            case EscapeSequence::Step::done: {
                DWORD taken = 0;
                // Takes out everything up to the finishing key, releases included: for "[" down,
                // "[" up, "H" down, `i` is 2 and three events go.
                ReadConsoleInputW(input, pending.data(), i + 1, &taken);
                return sequence.key();
            }
            }
        }
        // With the array full, waiting is pointless: another peek would show the same first
        // events.
        if (count == pending.size() || waited >= escape_wait_ms) return escape;
        Sleep(poll_ms);
    }
}

void ConsoleBackend::restore() {
    // The destructor calls this again after an explicit `restore`; the second call ends here.
    if (!active_) return;
    give_console_back();
    active_ = false;
}

}  // namespace meshplace
