/*
 * Each tool sits in a directory of its own name: meshlist/meshlist.
 */
#include "hardening/programs.hpp"

namespace hardening {

std::string program(const std::string& tool) { return std::string(MESHTOOLS_BINARY_DIR) + "/" + tool + "/" + tool; }

}  // namespace hardening
