#include "meshplace/program.hpp"

#include "meshplace/batch.hpp"
#include "meshplace/editor.hpp"

namespace meshplace {

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    if (auto command = batch_command(args)) return run_batch(*command, out, err);
    return edit_on_screen(args, out, err);
}

}  // namespace meshplace
