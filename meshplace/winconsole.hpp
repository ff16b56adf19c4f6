// The Windows console backend: shows the console model through the console
// screen buffer API on a screen buffer of its own, and reads keys with
// ReadConsoleInputW by virtual key. The console is given back as it was on
// every way out: `restore`, the destructor, and Ctrl-C, Ctrl-Break or the
// console window closing, after which the program ends with a one-line
// message and exit status 3.
#pragma once

#include <cstdint>
#include <optional>

#include "meshplace/backend.hpp"
#include "meshplace/console.hpp"

namespace meshplace {

// Makes Ctrl-C, Ctrl-Break, closing the console, logoff and shutdown end the
// program like every failure: the console given back if this backend holds
// it, a one-line message, then "Abnormal program termination" and exit
// status 3. Installed once.
void install_console_handler();

// True when standard input and standard output are both a console (the NUL
// device passes `_isatty`, but has no console mode).
bool on_console();

class ConsoleBackend : public Backend {
public:
    ConsoleBackend();
    ~ConsoleBackend() override;
    ConsoleBackend(const ConsoleBackend&) = delete;
    ConsoleBackend& operator=(const ConsoleBackend&) = delete;

    void show(const Console& console) override;
    std::optional<std::uint16_t> wait_key() override;
    void restore() override;

private:
    void draw();
    // After an Escape key: Home or End when ESC [ H or ESC [ F follows at
    // once, else Escape itself.
    std::uint16_t escape_or_sequence();

    Console shown_;  // the screen last shown, drawn again after a resize
    bool active_ = false;
};

}  // namespace meshplace
