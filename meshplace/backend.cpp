#include "meshplace/backend.hpp"

#include <unistd.h>

#include "meshplace/headless.hpp"
#include "meshplace/terminal.hpp"

namespace meshplace {

std::unique_ptr<Backend> open_backend() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::make_unique<TerminalBackend>();
    // Without a terminal the signals end the program the same way.
    end_on_interrupt();
    return std::make_unique<HeadlessBackend>(STDIN_FILENO);
}

void end_on_interrupt() { install_signal_handlers(); }

}  // namespace meshplace
