// meshlist FILE: lists every record of an object file on `out`.
#pragma once

#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshlist {

// The whole run of the tool; args[0] is the name it was started under.
// Returns the exit status: 0 after the whole data area was listed, 3 after
// a failure, whose message goes to `err` after the listing so far.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

}  // namespace meshlist
