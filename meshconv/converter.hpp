// The converter: one object file into one 3DV file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshconv {

// Runs `meshconv objefile.3do` with `args` (args[0] is the name the tool was
// started under). The 3DV file is written beside the object file; `out` is
// the tool's standard output, which it does not use; a failure is reported
// on `err`. Returns the exit status.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

// How the writing of a 3DV file is split: into parts of about `stride` bytes
// of input (0: one part), written by `threads` threads where the object
// file is mapped, else one after another.
struct WriteSplit {
    unsigned threads = 1;
    std::int64_t stride = 0;
};
// The split for an object file of `length` bytes on this machine.
WriteSplit write_split(std::int64_t length);
// `run` with the writing split as `split` says.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, const WriteSplit& split);

}  // namespace meshconv
