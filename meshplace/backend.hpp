// What shows the console model and reads the keyboard: a terminal, or nothing
// at all when the editor runs without one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "meshplace/console.hpp"

namespace meshplace {

class Backend {
public:
    virtual ~Backend() = default;
    // Shows the screen's cells, colours and cursor (position, and whether the
    // shape word hides it).
    virtual void show(const Console& console) = 0;
    // Waits for one keystroke and gives it as the PC keyboard reports it:
    // scan code in the high byte, character code in the low byte (0 for a
    // key without a character). nullopt when no key can come any more.
    virtual std::optional<std::uint16_t> wait_key() = 0;
    // Gives the terminal back as it was before the backend took it; safe to
    // call more than once.
    virtual void restore() = 0;
};

// The terminal backend when standard input and standard output are both
// terminals, else the headless one reading keys from standard input. A
// terminal that cannot be set up ends through `objfile::fatalexit`.
std::unique_ptr<Backend> open_backend();

// Makes an interruption (Ctrl-C and its like) end a run without the screen as
// every failure ends: a message line, "Abnormal program termination" and
// exit status 3.
void end_on_interrupt();

}  // namespace meshplace
