/*
 * Reads the arguments into one command, then runs either the screen editor or the batch and
 * returns its exit status.
 */
#include "meshplace/program.hpp"

#include "meshplace/backend.hpp"
#include "meshplace/batch.hpp"
#include "meshplace/editor.hpp"

namespace meshplace {

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    BatchCommand command = command_of(args);
    if (command.action == BatchCommand::Action::edit) {
        // The editor gets the program name and the operands alone; with empty `args` a default
        // name keeps the first element present.
        std::vector<std::string> editor_args{args.empty() ? std::string("meshplace") : args[0]};
        editor_args.insert(editor_args.end(), command.operands.begin(), command.operands.end());
        return edit_on_screen(editor_args, out, err);
    }
    // An interrupted batch ends as the editor does: a message, status 3.
    end_on_interrupt();
    return run_batch(command, out, err);
}

}  // namespace meshplace
