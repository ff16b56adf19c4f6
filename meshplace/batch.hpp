// Batch placement edits, for changes that would take thousands of keystrokes
// in the editor, and the program's help and version:
//   meshplace --list [--json] TRACK [OBJECT]
//   meshplace --apply [--dry-run] EDITS TRACK
//   meshplace --help | --version
// The track is found, read and walked the way the editor does it, and each
// changed placement is written back the way the editor writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshplace {

struct BatchCommand {
    enum class Action { help, version, list, apply, edit };
    Action action = Action::help;
    bool json = false;
    bool dry_run = false;
    // list: TRACK [OBJECT]; apply: EDITS TRACK; edit: the editor's
    // arguments, TRACK OBJECT when they are right.
    std::vector<std::string> operands;
};

// What an argument vector asks for. Options stand before or after the
// files, "--" ends them, --help and --version (-h, -V) win over the rest.
// A line that this refuses keeps the meaning it had before: a batch whose
// options come first, else the editor on the arguments as they stand (its
// own usage message included).
BatchCommand command_of(const std::vector<std::string>& args);

// Runs a help, version, list or apply command; the exit status. Failures give their message and
// "Abnormal program termination" on `err`, status 3, as in the editor.
int run_batch(const BatchCommand& command, objfile::Sink& out, objfile::Sink& err);

}  // namespace meshplace
