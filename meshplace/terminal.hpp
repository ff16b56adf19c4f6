// The terminal backend: shows the console model on a real terminal through
// ncursesw and reads keys as the PC keyboard reports them. The terminal is
// given back as it was on every way out: `restore`, the destructor, and the
// signals SIGINT, SIGTERM and SIGHUP, after which the program ends with a
// one-line message and exit status 3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "meshplace/backend.hpp"
#include "meshplace/console.hpp"

namespace meshplace {

// Makes SIGINT, SIGTERM and SIGHUP end the program like every failure: the
// terminal given back if this backend holds it, a one-line message, then
// "Abnormal program termination" and exit status 3. Installed once.
void install_signal_handlers();

class TerminalBackend : public Backend {
public:
    // Takes the terminal on standard input and output; a terminal that
    // cannot be set up (an unknown TERM) ends through `objfile::fatalexit`.
    TerminalBackend();
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void show(const Console& console) override;
    std::optional<std::uint16_t> wait_key() override;
    void restore() override;

private:
    void draw();

    // What each code page 437 code is drawn as: its Unicode glyph, or an
    // ASCII stand-in where the terminal's character set lacks the glyph.
    std::array<wchar_t, 256> glyphs_{};
    Console shown_;  // the screen last shown, drawn again after a resize
    bool active_ = false;
    bool cursor_on_ = true;
};

}  // namespace meshplace
