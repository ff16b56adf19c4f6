// The meshplace program: the editor, or a batch command when the arguments
// ask for one.
#pragma once

#include <string>
#include <vector>

#include "objfile/output.hpp"

namespace meshplace {

// The whole run for the argument vector (args[0] is the program); the exit
// status.
int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

}  // namespace meshplace
