// Readers of what the converter writes, for the tests: the 3DV text, OBJ
// with its MTL library, and binary glTF, each into plain numbers, and the
// external judges (the Khronos glTF validator, assimp) run on files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace exporttest {

using Point = std::array<double, 3>;

struct ThreeDV {
    std::vector<Point> vertices;
    std::vector<std::vector<std::int64_t>> faces;  // corner numbers
    std::vector<Point> colours;
};
ThreeDV read_3dv(const std::string& text);

struct ObjFace {
    std::string material;
    std::vector<std::int64_t> v, vt;  // 1-based; vt empty when untextured
};
struct Obj {
    std::string mtllib;
    std::vector<Point> v;
    std::vector<std::array<double, 2>> vt;
    std::vector<ObjFace> faces;
    std::map<std::string, Point> kd;  // from the MTL file
};
Obj read_obj(const std::string& obj_text, const std::string& mtl_text);

struct GlbPrimitive {
    std::string material;
    Point colour;                              // baseColorFactor's r, g, b
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<Point> positions;              // of the accessor
    std::vector<std::array<double, 2>> texcoords;
};
struct Glb {
    nlohmann::json json;
    std::vector<std::vector<GlbPrimitive>> meshes;
};
// Reads the file's frame and the data of every primitive; a malformed frame
// fails the test that called it.
Glb read_glb(const std::string& bytes);

// The sRGB value as glTF's linear one.
double linear(double srgb);

// `assimp info -r FILE` counts.
struct AssimpCounts {
    int status = -1;
    std::int64_t meshes = -1, vertices = -1, faces = -1, materials = -1;
    std::string output;
};
AssimpCounts assimp_info(const std::string& path);
bool have_assimp();

// The validator's report on `paths`: its exit status (0: no errors and no
// warnings) and what it printed.
struct Validation {
    int status = -1;
    std::string output;
};
Validation validate_gltf(const std::vector<std::string>& paths);
bool have_validator();

}  // namespace exporttest
