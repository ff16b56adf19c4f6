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
    enum class Action { help, version, list, apply };
    Action action = Action::help;
    bool json = false;
    bool dry_run = false;
    // list: TRACK [OBJECT]; apply: EDITS TRACK.
    std::vector<std::string> operands;
};

// The batch command an argument vector asks for; nullopt for any other
// vector, which is the editor's (its own usage message included).
std::optional<BatchCommand> batch_command(const std::vector<std::string>& args);

// Runs the command; the exit status. Failures give their message and
// "Abnormal program termination" on `err`, status 3, as in the editor.
int run_batch(const BatchCommand& command, objfile::Sink& out, objfile::Sink& err);

}  // namespace meshplace
