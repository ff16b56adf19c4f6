// meshimport MODEL: builds a new object file from a model.
#pragma once

#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshimport {

// The whole run of the tool; args[0] is the name it was started under.
// Returns the exit status: 0 when the object file was written, 3 after a
// failure, whose message goes to `err`; nothing is written then.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);
// `run` with a glTF model built on `threads` threads (0: as the machine
// and the model suggest).
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, unsigned threads);

}  // namespace meshimport
