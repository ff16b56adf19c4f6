// The converter: one object file into one 3DV file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meshconv/outfiles.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Runs `meshconv objefile.3do` with `args` (args[0] is the name the tool was
// started under). The 3DV file is written beside the object file; `out` is
// the tool's standard output, which it does not use; a failure is reported
// on `err`. Returns the exit status.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

// `run` with the writing split as `split` says (see WriteSplit).
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, const WriteSplit& split);

}  // namespace meshconv
