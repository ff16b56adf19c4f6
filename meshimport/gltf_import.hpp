// A glTF model (.glb or .gltf) as the records of an object file: the
// meshes of its default scene as polygons, each primitive's triangles made
// into faces, and its placement nodes (those whose `extras` hold an
// `orientation`, as meshconv writes them) as placements.
#pragma once

#include "meshimport/materials.hpp"
#include "meshimport/mesh_records.hpp"
#include "meshimport/options.hpp"

namespace meshimport {

// How far from one plane, and how near to a straight line, triangles may
// be and still merge into one face: 0.001 radians (about 0.06 degrees).
constexpr double merge_tolerance = 0.001;

// The import of the model `options` names into `records`, the lines on its
// materials to `out`; on `threads` threads (0: as many as the machine and
// the model's size suggest), every byte and message as on one.
void import_gltf(const Options& options, objfile::Sink& out, MeshRecords& records, unsigned threads);

}  // namespace meshimport
