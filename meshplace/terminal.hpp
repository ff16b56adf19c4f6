// The terminal backend: shows the console model on a real terminal through
// ncursesw and reads keys as the PC keyboard reports them. The terminal is
// given back as it was on every way out: `restore`, the destructor, and the
// signals SIGINT, SIGQUIT, SIGTERM and SIGHUP, after which the program ends
// with a one-line message and exit status 3. Ctrl-Z gives it back for the
// time the program is stopped and takes it again, keypad and all, on `fg`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "meshplace/backend.hpp"
#include "meshplace/console.hpp"

namespace meshplace {

// Makes SIGINT, SIGQUIT, SIGTERM and SIGHUP end the program like every failure: the
// terminal given back if this backend holds it, a one-line message, then
// "Abnormal program termination" and exit status 3. Installed once.
void install_signal_handlers();

class TerminalBackend : public Backend {
public:
    // Takes the terminal on standard input and output; a terminal that
    // cannot be set up (an unknown TERM) or cannot move the cursor (TERM=dumb)
    // ends through `objfile::fatalexit` before anything is drawn.
    TerminalBackend();
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void show(const Console& console) override;
    std::optional<std::uint16_t> wait_key() override;
    void restore() override;

private:
    void draw();
    // Waits until standard input holds a key or a signal came; false for a
    // signal.
    bool wait_for_input();
    std::uint16_t escape_or_sequence();
    void stop_and_resume();
    void take_stop_signal();
    void give_back_stop_signal();

    // What each code page 437 code is drawn as: its Unicode glyph, or an
    // ASCII stand-in where the terminal's character set lacks the glyph.
    std::array<wchar_t, 256> glyphs_{};
    Console shown_;  // the screen last shown, drawn again after a resize
    bool active_ = false;
    bool cursor_on_ = true;
    bool stop_taken_ = false;  // SIGTSTP is handled and blocked by this backend
};

}  // namespace meshplace
