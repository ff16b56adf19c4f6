// An OBJ model as the records of an object file.
#pragma once

#include <string>

#include "meshimport/materials.hpp"
#include "meshimport/mesh_records.hpp"
#include "meshimport/options.hpp"

namespace meshimport {

// Reads the model `options.model` into `records`, its materials chosen by
// `chooser`. `batched`: the vertex entries and records of the faces are
// made on a thread of their own beside the reading, a batch of faces at a
// time (as they are without it, byte for byte).
void import_obj(const Options& options, MaterialChooser& chooser, MeshRecords& records, bool batched = true);

}  // namespace meshimport
