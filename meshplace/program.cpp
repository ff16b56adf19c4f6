#include "meshplace/program.hpp"

#include "meshplace/backend.hpp"
#include "meshplace/batch.hpp"
#include "meshplace/editor.hpp"

namespace meshplace {

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    if (auto command = batch_command(args)) {
        // An interrupted batch ends as the editor does: a message, status 3.
        end_on_interrupt();
        return run_batch(*command, out, err);
    }
    return edit_on_screen(args, out, err);
}

}  // namespace meshplace
