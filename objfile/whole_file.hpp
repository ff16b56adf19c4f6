// A small input file read whole into memory, such as a table of edits.
#pragma once

#include <optional>
#include <string>

namespace objfile {

// The bytes of `path`, or of standard input for "-"; nullopt when it cannot
// be opened or read (errno tells why).
std::optional<std::string> read_whole_file(const std::string& path);

}  // namespace objfile
