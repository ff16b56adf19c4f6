// Export to Wavefront OBJ: `v`, `vt` and `f` lines (n-gons as stored),
// `usemtl` before each run of faces of one material, and the MTL material
// library beside it, named by `mtllib` with its file name only.
#pragma once

#include <optional>

#include "meshconv/options.hpp"
#include "meshconv/outfiles.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Writes options.output and its material library, the faces split as
// `split` says (none: as suits the file); warnings go to `err`.
void export_obj(const Options& options, std::optional<WriteSplit> split, objfile::Sink& err);

}  // namespace meshconv
