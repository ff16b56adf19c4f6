#include "meshplace/backend.hpp"

#include "meshplace/headless.hpp"
#include "meshplace/winconsole.hpp"

namespace meshplace {

std::unique_ptr<Backend> open_backend() {
    if (on_console()) return std::make_unique<ConsoleBackend>();
    // Without a console, Ctrl-C and Ctrl-Break end the program the same way.
    end_on_interrupt();
    return std::make_unique<HeadlessBackend>(0);
}

void end_on_interrupt() { install_console_handler(); }

}  // namespace meshplace
