// Export to glTF 2.0 binary (.glb): one mesh with a primitive per material
// (triangles as a fan from each face's first corner), a node for the object
// and, under it, a node for every placement, standing at its position.
// With --scene each placement node carries the mesh of its placed object
// file, found beside the object file.
#pragma once

#include "meshconv/options.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Writes options.output; warnings go to `err`.
void export_glb(const Options& options, objfile::Sink& err);

}  // namespace meshconv
