// Export to glTF 2.0 binary (.glb): one mesh with a primitive per material
// (triangles as a fan from each face's first corner), a node for the object
// and, under it, a node for every placement, standing at its position.
// With --scene each placement node carries the mesh of its placed object
// file, found beside the object file.
#pragma once

#include <optional>

#include "meshconv/options.hpp"
#include "meshconv/outfiles.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Writes options.output; warnings go to `err`. The document's long lists
// are formatted by `split.threads` threads at most (1: by this one alone),
// or as many as suit the machine.
void export_glb(const Options& options, std::optional<WriteSplit> split, objfile::Sink& err);

}  // namespace meshconv
