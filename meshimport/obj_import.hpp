// An OBJ model as the records of an object file.
#pragma once

#include <string>

#include "meshimport/materials.hpp"
#include "meshimport/mesh_records.hpp"
#include "meshimport/options.hpp"

namespace meshimport {

// Reads the model `options.model` into `records`, its materials chosen by
// `chooser`.
void import_obj(const Options& options, MaterialChooser& chooser, MeshRecords& records);

}  // namespace meshimport
