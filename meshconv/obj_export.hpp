// Export to Wavefront OBJ: `v`, `vt` and `f` lines (n-gons as stored),
// `usemtl` before each run of faces of one material, and the MTL material
// library beside it, named by `mtllib` with its file name only.
#pragma once

#include "meshconv/options.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Writes options.output and its material library; warnings go to `err`.
void export_obj(const Options& options, objfile::Sink& err);

}  // namespace meshconv
