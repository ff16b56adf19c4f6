#include "hardening/programs.hpp"

#include <stdexcept>

namespace hardening {

// Windows has neither root nor users to become, nor file systems that a
// test can mount: the tests that need them skip.
void drop_root() { throw std::logic_error("no users to switch to on Windows"); }

UnprivilegedPrograms::UnprivilegedPrograms() : unavailable_("no users to switch to on Windows") {}

std::string UnprivilegedPrograms::path(const std::string& tool) const { return program(tool); }

SmallFileSystem::SmallFileSystem(const std::string& dir, const char*) : dir_(dir) {}

SmallFileSystem::~SmallFileSystem() = default;

bool SmallFileSystem::make_read_only() { return false; }

}  // namespace hardening
