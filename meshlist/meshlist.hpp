// meshlist FILE: lists every record of an object file on `out`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshlist {

// The whole run of the tool; args[0] is the name it was started under.
// Returns the exit status: 0 after the whole data area was listed, 3 after
// a failure, whose message goes to `err` after the listing so far.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

// The same run with the text listing split into pieces of `piece_bytes`
// (a multiple of 4) that `threads` threads list side by side where the file
// is mapped; with `threads` 0 in this thread alone. Whatever the split, the
// output, the message and the status are those of `run`.
int run_split(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, unsigned threads,
              std::size_t piece_bytes);

}  // namespace meshlist
