// The bundled example objects, as tests and `mkexamples` build them:
//   demo   a few records of the kinds a listing shows: a polygon, a textured
//          polygon, a placement of CAR and a value list
//   cube   a MIP reference, a polygon and a textured polygon over four
//          vertices (180 bytes)
//   track  a small track that places TREE three times and HOUSE once
//   tree   the object TREE: a trunk and a pointed crown
//   house  the object HOUSE: four walls, a gable roof and a textured door
#pragma once

#include "tools/objbuild.hpp"

namespace objbuild::examples {

ObjBuilder demo();
ObjBuilder cube();
ObjBuilder track();
ObjBuilder tree();
ObjBuilder house();

}  // namespace objbuild::examples
