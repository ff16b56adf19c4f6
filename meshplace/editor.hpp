// The placement editor: finds every placement of an object in a track file,
// lets the user edit its position and orientation in six fields, and writes
// each placement's 28-byte body back in place before going on.
#pragma once

#include <string>
#include <vector>

#include "meshplace/kit.hpp"
#include "objfile/output.hpp"

namespace meshplace {

// The whole run on `kit`: args[1] is the track, args[2] the object name.
// Failures end through `kit.prgerror`.
void edit_track(Kit& kit, const std::vector<std::string>& args);

// `meshplace TRACK OBJECT` on the terminal (or headless without one);
// the exit status.
int edit_on_screen(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err);

}  // namespace meshplace
