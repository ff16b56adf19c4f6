#include "meshplace/backend.hpp"

#include <unistd.h>

#include "meshplace/headless.hpp"
#include "meshplace/terminal.hpp"

namespace meshplace {

std::unique_ptr<Backend> open_backend() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::make_unique<TerminalBackend>();
    // Without a terminal the signals end the program the same way.
    install_signal_handlers();
    return std::make_unique<HeadlessBackend>(STDIN_FILENO);
}

}  // namespace meshplace
