// The import of glTF models: meshconv's glb exports come back with the
// same faces, colours, texture words and placements (grouped by material,
// as the export groups them); triangles without the exports' face sizes
// merge into flat convex polygons; faults of the file are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "import_support.hpp"
#include "meshconv/converter.hpp"
#include "support/program.hpp"

using importtest::failure;
using importtest::listing;
using importtest::run_import;
using importtest::write_text;
using nlohmann::json;

namespace {

// The build defines both directories as string literals, so the compiler joins them with the text
// that follows.
const std::string examples_dir = MESHTOOLS_SOURCE_DIR "/examples/";
const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

// The first argument is the program's name, as on a command line. A failed ASSERT leaves only this
// helper, not the test that called it, and needs a helper that returns void.
void convert(const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    ASSERT_EQ(meshconv::run(args, out, err), 0) << err.text;
}

// The faces of a listing (of 3 corners or more), grouped by material in
// the order of each material's first face, and its placements.
struct Faces {
    // Each face is the pair [material key, corners], and each corner is [x, y, z] with the texture
    // word as a fourth element when it has one.
    std::vector<json> faces;
    // Each placement is [position, orientation, object name], in record order.
    std::vector<json> placements;
};

// The map finds a material's group, while the order vector remembers when each material first
// appeared, since the map alone would sort by key. Faces of materials A, B, A come out as A, A, B.
// This puts an object file and its import in the same order, although the export has gathered the
// faces by material.
Faces faces_of(const json& doc) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<json>> groups;
    Faces f;
    for (const json& r : doc["records"]) {
        if (r["type"] == 15) {
            f.placements.push_back({r["position"], r["orientation"], r["object"]["name"]});
            continue;
        }
        // Records of other types, and those with fewer than three corners, have no polygon to
        // compare and are left out.
        if ((r["type"] != 1 && r["type"] != 2) || r["corners"].size() < 3) continue;
        std::string material = r["colour"].dump();
        // The same colour in two texture maps must form two groups, so the key of a type 2 record
        // also holds its tmap: colour 12 in map 7 gives "12 in 7".
        if (r["type"] == 2) material.append(" in ").append(r["tmap"].dump());
        if (!groups.count(material)) order.push_back(material);
        json corners = json::array();
        for (const json& c : r["corners"]) {
            json corner = {c["x"], c["y"], c["z"]};
            // The texture word goes last, so that elements 0 to 2 stay the axes and a corner's
            // size tells whether it has one.
            if (c.contains("texture")) corner.push_back(c["texture"]);
            corners.push_back(corner);
        }
        // The key is stored with the face as well, so that the comparison can check the material
        // after the groups are flattened.
        groups[material].push_back({material, corners});
    }
    for (const auto& m : order)
        for (const auto& face : groups[m]) f.faces.push_back(face);
    return f;
}

// float32 keeps a coordinate exact up to |12,800,000|; beyond that, within
// its precision.
bool same_coordinate(std::int64_t original, std::int64_t imported) {
    // One glTF unit is 100000 object units, so the limit is 128.0. Below 128 neighbouring floats
    // lie at most 2^-17, about 0.0000076, apart, which is less than the 0.00001 of one object
    // unit, so rounding gives the integer back. From 128 on the gap doubles and is wider than that
    // unit.
    if (std::llabs(original) <= 12800000) return original == imported;
    // A float has 24 significant bits, so the error allowed grows with the value. For 2147483647
    // the integer division gives 255, and with the added 1 a difference of up to 256 passes.
    return std::llabs(original - imported) <= std::llabs(original) / (1 << 23) + 1;
}

// Walks both lists in step, so a face that moved to another place in its group counts as a
// difference too. Sizes are asserted before elements are indexed, and the first mismatch ends the
// comparison, because later faces would only repeat it.
void expect_same_faces(const Faces& original, const Faces& imported, const std::string& what) {
    ASSERT_EQ(original.faces.size(), imported.faces.size()) << what;
    for (std::size_t k = 0; k < original.faces.size(); ++k) {
        const json& a = original.faces[k];
        const json& b = imported.faces[k];
        // Element 0 is the material key, so this compares the colour and, for textured faces, the
        // texture map.
        ASSERT_EQ(a[0], b[0]) << what << " face " << k;
        ASSERT_EQ(a[1].size(), b[1].size()) << what << " face " << k;
        for (std::size_t c = 0; c < a[1].size(); ++c) {
            for (int axis = 0; axis < 3; ++axis) {
                ASSERT_TRUE(same_coordinate(a[1][c][axis], b[1][c][axis])) << what << " face " << k << ": " << a[1] << " " << b[1];
            }
            // Only textured corners have a fourth element. The word must match exactly, unlike the
            // coordinates, which may differ by float precision.
            if (a[1][c].size() > 3) {
                ASSERT_EQ(a[1][c][3], b[1][c][3]) << what << " face " << k;
            }
        }
    }
    // Placements get no tolerance: the import can take a position from the node's extras when the
    // translation is only its nearest float.
    EXPECT_EQ(original.placements, imported.placements) << what;
}

// Exports the object to glb, imports that again, and compares the listings of the first and the
// last file. The glb itself is not looked at, so an error in the export and one in the import
// would both show up here as a changed face.
void expect_same_through_glb(const testsupport::ScratchDir& dir, const std::string& object, bool scene) {
    std::vector<std::string> args = {"meshconv", "-o", dir.file("model.glb"), object};
    // Inserted after the first element, which has to stay the program's name.
    if (scene) args.insert(args.begin() + 1, "--scene");
    convert(args);
    auto r = run_import({"--force", "-o", dir.file("imported.3do"), dir.file("model.glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The import writes a line beginning with Material for a material it had to match by colour.
    // None may appear, because a name of the export's form gives the colour directly.
    EXPECT_EQ(r.out.find("Material"), std::string::npos) << "every material is named as the export names it";
    expect_same_faces(faces_of(listing(object)), faces_of(listing(dir.file("imported.3do"))), object);
}

TEST(MeshimportGltf, ExportsOfTheExamplesComeBackFaceForFace) {
    for (const char* name : {"demo", "cube", "track", "tree", "house"}) {
        // Each round needs a new folder, since the file names inside it are the same every time.
        testsupport::ScratchDir dir;
        expect_same_through_glb(dir, examples_dir + name + ".3do", false);
    }
    // A scene: the placed objects' meshes are not baked into the track.
    testsupport::ScratchDir dir;
    // The track and the two objects are copied into one folder, where the scene export is then run
    // on the copy of the track.
    for (const char* name : {"track", "tree", "house"})
        std::filesystem::copy_file(examples_dir + name + ".3do", dir.file(std::string(name) + ".3do"));
    expect_same_through_glb(dir, dir.file("track.3do"), true);
}

TEST(MeshimportGltf, GeneratedFilesOfEachShapeComeBackFaceForFace) {
    for (std::vector<std::string> shape : {std::vector<std::string>{}, {"--hard"}}) {
        testsupport::ScratchDir dir;
        std::vector<std::string> args = shape;
        // Options go first, then the output path and the two numbers.
        args.insert(args.end(), {dir.file("gen.3do"), "1", "10"});
        ASSERT_EQ(testsupport::run_program(genobj, args).status, 0);
        expect_same_through_glb(dir, dir.file("gen.3do"), false);
    }
}

TEST(MeshimportGltf, TheExportGivesFaceSizesAndBothSides) {
    testsupport::ScratchDir dir;
    convert({"meshconv", "-o", dir.file("house.glb"), examples_dir + "house.3do"});
    std::string glb = testsupport::read_text(dir.file("house.glb"));
    // In a glb file the first 12 bytes are the file header. The JSON chunk's length is at byte 12,
    // its type at byte 16 and its text from byte 20.
    std::uint32_t length = 0;
    std::memcpy(&length, glb.data() + 12, 4);
    json doc = json::parse(glb.substr(20, length));
    for (const json& m : doc["materials"]) EXPECT_EQ(m["doubleSided"], true);
    std::size_t faces = 0;
    for (const json& p : doc["meshes"][0]["primitives"]) {
        std::int64_t triangles = 0;
        // A face of n corners is cut into n - 2 triangles. The comma lets the one loop count the
        // faces as well.
        for (const json& n : p["extras"]["corners"]) triangles += n.get<std::int64_t>() - 2, ++faces;
        // The index accessor counts corners, three to a triangle: a primitive with the sizes [4,
        // 3] has 2 + 1 triangles and so 9 indices. Sizes that do not add up to this could not be
        // matched to the triangles again.
        EXPECT_EQ(triangles * 3, doc["accessors"][p["indices"].get<int>()]["count"].get<std::int64_t>());
    }
    EXPECT_EQ(faces, 9u);
}

// A .gltf file with its buffer as a data URI: positions, then 16-bit indices.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first, because a plain char may be negative and its
        // sign bits would spill over the rest of the 24-bit group.
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        // The shift binds tighter than the mask, so each line takes one 6-bit digit from the top
        // down.
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        // A group cut short is filled up with '='. The single byte 'M' (77) gives the digits 19
        // and 16 and then two signs, "TQ==".
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Builds the smallest valid model: one node with one mesh of one primitive, whose material name
// gives colour 5 without any matching. Callers change single members of the result, so accessor 0
// with bufferView 0 must stay the positions, and accessor 1 with bufferView 1 the indices.
json model(const std::vector<std::array<float, 3>>& points, const std::vector<std::uint16_t>& indices) {
    std::string bytes;
    // The floats are copied as they lie in memory, which is the file's byte order on a
    // little-endian machine.
    for (const auto& p : points)
        for (float f : p) bytes.append(reinterpret_cast<const char*>(&f), 4);
    // Each point takes 12 bytes, so the indices start at a multiple of 4 without padding in
    // between.
    std::size_t index_offset = bytes.size();
    for (std::uint16_t i : indices) bytes.append(reinterpret_cast<const char*>(&i), 2);
    while (bytes.size() % 4) bytes.push_back('\0');
    // The buffer's length includes the padding at its end, but the index view's does not. Three
    // points and three indices give views of 36 and 6 bytes in a buffer of 44. In these braces a
    // list of pairs that begin with a string becomes an object, and a further pair of braces
    // around it an array.
    return {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"name", "thing"}, {"mesh", 0}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"material", 0}}}}}}},
        {"materials", {{{"name", "colour_5"}}}},
        {"accessors",
         {{{"bufferView", 0}, {"componentType", 5126}, {"count", points.size()}, {"type", "VEC3"}},
          {{"bufferView", 1}, {"componentType", 5123}, {"count", indices.size()}, {"type", "SCALAR"}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", index_offset}},
          {{"buffer", 0}, {"byteOffset", index_offset}, {"byteLength", indices.size() * 2}}}},
        {"buffers", {{{"byteLength", bytes.size()}, {"uri", "data:application/octet-stream;base64," + base64(bytes)}}}},
    };
}

// Reads the corners of every record without looking at its type, so it suits only models that have
// no placements.
std::vector<std::size_t> face_sizes(const std::string& path) {
    std::vector<std::size_t> sizes;
    json doc = listing(path);
    for (const json& r : doc["records"]) sizes.push_back(r["corners"].size());
    return sizes;
}

TEST(MeshimportGltf, TrianglesMergeIntoFlatConvexPolygons) {
    // 0-3 a square in z = 0; 4, 5 a square beside it; 6 above the plane;
    // 7 makes a dent.
    std::vector<std::array<float, 3>> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0},
                                                {0.5f, 0.5f, 1}, {0.3f, 0.3f, 0}};
    struct Case { const char* name; std::vector<std::uint16_t> indices; std::vector<std::size_t> faces; };
    // The first two cases share the edge 0-2 or 1-3 and give the same square. The two squares
    // could form one rectangle, but points 1 and 2 would then lie in the middle of its straight
    // sides, so they stay apart. Point 6 lies at z = 1, off the first triangle's plane. Point 7
    // lies inside the line from 1 to 3, so the outline 0, 1, 7, 3 would turn inward there.
    const Case cases[] = {
        {"a quad's fan", {0, 1, 2, 0, 2, 3}, {4}},
        {"a quad split the other way", {0, 1, 3, 1, 2, 3}, {4}},
        {"two squares side by side: no collinear corner", {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}, {4, 4}},
        {"a bent pair", {0, 1, 2, 0, 2, 6}, {3, 3}},
        {"a dented pair", {0, 1, 7, 0, 7, 3}, {3, 3}},
        {"triangles that share no edge", {0, 1, 2, 3, 4, 5}, {3, 3}},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        write_text(dir.file("m.gltf"), model(points, c.indices).dump());
        auto r = run_import({"-o", dir.file("m.3do"), dir.file("m.gltf")});
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(face_sizes(dir.file("m.3do")), c.faces) << c.name;
        // With --triangles nothing is merged, so every three indices stay a face: the twelve of
        // the two squares give four faces of 3.
        auto t = run_import({"--triangles", "-o", dir.file("t.3do"), dir.file("m.gltf")});
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(face_sizes(dir.file("t.3do")), std::vector<std::size_t>(c.indices.size() / 3, 3)) << c.name;
    }
    // The merged quad's corners in the triangles' order.
    testsupport::ScratchDir dir;
    write_text(dir.file("m.gltf"), model(points, {0, 1, 2, 0, 2, 3}).dump());
    ASSERT_EQ(run_import({"-o", dir.file("m.3do"), dir.file("m.gltf")}).status, 0);
    json corners = listing(dir.file("m.3do"))["records"][0]["corners"];
    // The expected ring is 0, 1, 2, 3. In the reverse direction corner 1 would be point 3, with x
    // = 0, and the face would look the other way.
    EXPECT_EQ(corners[1]["x"], 100000);
    EXPECT_EQ(corners[2]["y"], 100000);
    EXPECT_EQ(corners[3]["x"], 0);
}

// Of the JSON, the reader keeps only what it reads, and the face sizes of
// extras.corners apart from the rest: what it passes over changes nothing,
// and of a member given twice the last one counts, as in a JSON parser.
TEST(MeshimportGltf, WhatTheReaderPassesOverAndMembersGivenTwice) {
    // A bent pair of triangles: two faces when merged, one from a list.
    json doc = model({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 0.5f, 1}}, {0, 1, 2, 0, 2, 3});
    auto& mesh = doc["meshes"][0];
    // The copy has the same bent triangles, so that only the face list added to it can make the
    // two primitives differ.
    mesh["primitives"].push_back(mesh["primitives"][0]);
    // The "@" marks where each case puts its own text. A json object holds a key only once, so a
    // member given twice can be written only into the dumped text.
    mesh["primitives"][1]["extras"] = {{"note", {{"deep", {1, 2, {{"x", "y"}}}}}}, {"corners", "@"}};
    // This list belongs to the mesh, not to a primitive. Taken for a face list, its 9 would not
    // fit two triangles.
    mesh["extras"] = {{"corners", {9}}};
    // A path out of the folder is refused for a buffer, but images are not read, so this one must
    // not matter.
    doc["images"] = {{{"uri", "../../nowhere.png"}}};
    doc["animations"] = json::array({{{"channels", json::array()}}});
    doc["accessors"][0]["min"] = {0, 0, 0};
    doc["accessors"][0]["max"] = {1, 1, 1};
    // The orientation is one level too deep to make the node a placement, so its mesh is still
    // imported.
    doc["nodes"][0]["extras"] = {{"data_offset", 7}, {"exported", {{"orientation", {1, 2, 3}}}}};
    const std::string text = doc.dump();
    struct Case { const char* name; const char* corners; std::vector<std::size_t> faces; };
    // The first primitive has no list and gives 3, 3 in each case, as its triangles are bent. For
    // the second, [4] makes one face of both triangles without regard to their shape, and [3, 3]
    // keeps them apart. No expected faces means that the file is refused.
    const Case cases[] = {
        {"the second primitive's list", "[4]", {3, 3, 4}},
        {"the later of two lists", "[3, 3], \"corners\": [4]", {3, 3, 4}},
        {"the later of two lists, the other way", "[4], \"corners\": [3, 3]", {3, 3, 3, 3}},
        {"a list, then no list", "[4], \"corners\": 5", {}},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        std::string model_text = text;
        std::size_t at = model_text.find("\"@\"");
        ASSERT_NE(at, std::string::npos);
        // Replaces the mark with its quotes, three characters, so that a list is put in as JSON
        // and not as a string.
        model_text.replace(at, 3, c.corners);
        write_text(dir.file("m.gltf"), model_text);
        auto r = run_import({"-o", dir.file("m.3do"), dir.file("m.gltf")});
        if (c.faces.empty()) {
            // The valid list comes first and does not rescue the file, because the 5 after it
            // replaces it.
            EXPECT_EQ(r.err, failure(dir.file("m.gltf") + ": mesh 0 primitive 1 extras.corners is not a list\n")) << c.name;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(face_sizes(dir.file("m.3do")), c.faces) << c.name;
    }
}

TEST(MeshimportGltf, PlacementNodesAndEmptiesNamedAfterObjectFiles) {
    testsupport::ScratchDir dir;
    // The name is in capitals, so the node tree.001 can match only if letter case is ignored and
    // the suffix dropped.
    objbuild::write_file(dir.file("TREE.3DO"), objbuild::read_file(examples_dir + "tree.3do"));
    json doc = model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // A placement as the export writes it: 21474.83647 is no float, and
    // the translation is the float nearest to it, so the extras' position
    // gives the exact value; where the translation is another value, it
    // gives its own. An empty named after TREE.3DO (Blender's suffix and
    // letter case aside) is a placement too; another empty is not.
    float near_max = 21474.83647f;
    // The four nodes added below get the numbers 1 to 4. Only nodes reached from the scene's root
    // are in the scene.
    doc["nodes"][0]["children"] = {1, 2, 3, 4};
    // The axes are judged one by one. In x and y the translation is the float nearest to the
    // extras' value, so 2147483647 and 50000 are kept. In z the extras say 7 but the translation
    // is far from it, so the translation counts. Its float is 21474.8359375, which gives
    // -2147483594.
    doc["nodes"].push_back({{"name", "HOUSE"}, {"translation", {near_max, 0.5, -near_max}},
                            {"extras", {{"orientation", {90, 0, -5}}, {"position", {2147483647, 50000, 7}}}}});
    doc["nodes"].push_back({{"name", "tree.001"}, {"translation", {1.25, 0, -2}}});
    doc["nodes"].push_back({{"name", "Lamp"}, {"translation", {3, 0, 0}}});
    // As Blender gives back an export: the node renamed, the extras kept.
    doc["nodes"].push_back({{"name", "HOUSE.001"},
                            {"translation", {0, 0, near_max}},
                            {"extras", {{"orientation", {0, 0, 0}}, {"object", "HOUSE"},
                                        {"exported", {{"position", {0, 0, 2147483647}}}}}}});
    write_text(dir.file("track.gltf"), doc.dump());
    auto r = run_import({"-o", dir.file("new.3do"), dir.file("track.gltf")});
    ASSERT_EQ(r.status, 0) << r.err;
    json listed = listing(dir.file("new.3do"));
    // HOUSE is placed twice but listed once. No such file is in the folder: the extras alone make
    // its nodes placements.
    EXPECT_EQ(listed["object_names"], json({"HOUSE", "TREE"}));
    std::vector<json> placements;
    for (const json& rec : listed["records"])
        if (rec["type"] == 15) placements.push_back({rec["position"], rec["orientation"], rec["object"]["name"]});
    // The second placement comes from the empty: 1.25 and -2 units become 125000 and -200000, and
    // without extras its orientation is zero. The third takes its name from the object member, not
    // from the node's HOUSE.001, and its position from the nested exported member.
    EXPECT_EQ(json(placements), json({{{2147483647, 50000, -2147483594}, {90, 0, -5}, "HOUSE"},
                                      {{125000, 0, -200000}, {0, 0, 0}, "TREE"},
                                      {{0, 0, 2147483647}, {0, 0, 0}, "HOUSE"}}));
}

struct BadGltf {
    const char* name;
    // Gets a valid one-triangle model and puts a single fault into it, so the message can come
    // from nothing else.
    std::function<void(json&)> change;
    std::string message;  // after "DIR/bad.gltf: "
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const BadGltf& c, std::ostream* os) { *os << c.name; }

class MeshimportBadGltf : public testing::TestWithParam<BadGltf> {};

TEST_P(MeshimportBadGltf, MessageAndNothingWritten) {
    testsupport::ScratchDir dir;
    json doc = model({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    GetParam().change(doc);
    write_text(dir.file("bad.gltf"), doc.dump());
    // Taken after the model is written and compared after the run. No output path is given, so the
    // whole folder is compared and a file under whatever name would be noticed.
    auto before = importtest::entries_of(dir);
    auto r = run_import({dir.file("bad.gltf")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure(dir.file("bad.gltf") + ": " + GetParam().message));
    EXPECT_EQ(importtest::entries_of(dir), before);
}

// The model's views hold 36 bytes of positions and 6 of indices. A count of 4 needs 48 bytes; an
// offset of 2 ends the indices at 8; a stride of 8 is below the 12 bytes of a point; a stride of
// 16 ends the third point at 2 * 16 + 12 = 44. IndexBeyond shortens the view along with the count,
// so that the accessor fits and the check of index 2 is reached. HugeCount times 12 does not fit
// 32 bits, so the size must be worked out in a wider type.
INSTANTIATE_TEST_SUITE_P(
    Faults, MeshimportBadGltf,
    testing::Values(
        BadGltf{"RequiredExtension", [](json& d) { d["extensionsRequired"] = {"KHR_draco_mesh_compression"}; },
                "needs the extension KHR_draco_mesh_compression, which is not read\n"},
        BadGltf{"Sparse", [](json& d) { d["accessors"][0]["sparse"] = json::object(); }, "accessor 0 is sparse, which is not read\n"},
        BadGltf{"Normalized", [](json& d) { d["accessors"][0]["normalized"] = true; },
                "accessor 0 is normalized, which is not read\n"},
        BadGltf{"PastItsView", [](json& d) { d["accessors"][0]["count"] = 4; }, "accessor 0 passes the end of bufferView 0\n"},
        BadGltf{"OffsetPastItsView", [](json& d) { d["accessors"][1]["byteOffset"] = 2; },
                "accessor 1 passes the end of bufferView 1\n"},
        BadGltf{"ViewPastItsBuffer", [](json& d) { d["bufferViews"][1]["byteLength"] = 100; },
                "bufferView 1 passes the end of buffer 0\n"},
        BadGltf{"StrideTooSmall", [](json& d) { d["bufferViews"][0]["byteStride"] = 8; },
                "bufferView 0 has a byteStride that does not fit accessor 0\n"},
        BadGltf{"StrideLeavesTheView", [](json& d) { d["bufferViews"][0]["byteStride"] = 16; },
                "accessor 0 passes the end of bufferView 0\n"},
        BadGltf{"BufferLongerThanItsData", [](json& d) { d["buffers"][0]["byteLength"] = 1000; },
                "buffer 0 is shorter than its byteLength\n"},
        BadGltf{"UriAbove", [](json& d) { d["buffers"][0]["uri"] = "../data.bin"; },
                "buffer 0 uri ../data.bin is outside the model's folder\n"},
        BadGltf{"UriAbsolute", [](json& d) { d["buffers"][0]["uri"] = "/etc/passwd"; },
                "buffer 0 uri /etc/passwd is outside the model's folder\n"},
        BadGltf{"Url", [](json& d) { d["buffers"][0]["uri"] = "https://example.com/data.bin"; },
                "buffer 0 uri https://example.com/data.bin is outside the model's folder\n"},
        BadGltf{"MissingBufferFile", [](json& d) { d["buffers"][0]["uri"] = "data.bin"; }, "buffer 0 uri data.bin cannot be read\n"},
        BadGltf{"IndexBeyond", [](json& d) { d["accessors"][0]["count"] = 2; d["bufferViews"][0]["byteLength"] = 24; },
                "mesh 0 primitive 0: index 2 beyond 2 vertices\n"},
        BadGltf{"NotTriangles", [](json& d) { d["meshes"][0]["primitives"][0]["mode"] = 1; },
                "mesh 0 primitive 0 is not made of triangles\n"},
        BadGltf{"IntegerPositions", [](json& d) { d["accessors"][0]["componentType"] = 5123; }, "accessor 0 is not of floats\n"},
        BadGltf{"NoSuchAccessor", [](json& d) { d["meshes"][0]["primitives"][0]["indices"] = 7; },
                "mesh 0 primitive 0 indices 7 is out of range\n"},
        BadGltf{"HugeCount", [](json& d) { d["accessors"][0]["count"] = 4294967295u; },
                "accessor 0 passes the end of bufferView 0\n"},
        BadGltf{"NegativeOffset", [](json& d) { d["bufferViews"][0]["byteOffset"] = -4; },
                "bufferView 0 byteOffset -4 is out of range\n"},
        BadGltf{"ExtrasCornersWrong", [](json& d) { d["meshes"][0]["primitives"][0]["extras"]["corners"] = {4}; },
                "mesh 0 primitive 0: extras.corners holds more faces than its triangles\n"},
        BadGltf{"ExtrasCornersNotAList", [](json& d) { d["meshes"][0]["primitives"][0]["extras"]["corners"] = 1; },
                "mesh 0 primitive 0 extras.corners is not a list\n"},
        BadGltf{"ExtrasCornersNotFaceSizes", [](json& d) { d["meshes"][0]["primitives"][0]["extras"]["corners"] = {3.5}; },
                "mesh 0 primitive 0 extras.corners holds a face size that is not one\n"},
        BadGltf{"ExtrasCornersHoldAList",
                [](json& d) { d["meshes"][0]["primitives"][0]["extras"]["corners"] = json::array({json::array({3})}); },
                "mesh 0 primitive 0 extras.corners holds a face size that is not one\n"},
        BadGltf{"RotatedPlacement",
                [](json& d) {
                    // Without this link the new node would not be in the scene.
                    d["nodes"][0]["children"] = {1};
                    // The quaternion is a half turn about y. The orientation, though all zero, is
                    // what marks the node as a placement.
                    d["nodes"].push_back({{"name", "TREE"}, {"rotation", {0, 1, 0, 0}}, {"extras", {{"orientation", {0, 0, 0}}}}});
                },
                "node 1 (a placement) is rotated or scaled, and the units of orientation are not known\n"},
        BadGltf{"LongPlacementName",
                [](json& d) {
                    d["nodes"][0]["children"] = {1};
                    // Nine letters, one more than an object file name may have.
                    d["nodes"].push_back({{"name", "NINECHARS"}, {"extras", {{"orientation", {0, 0, 0}}}}});
                },
                "node 1: the name NINECHARS is no object file name of at most 8 characters\n"},
        BadGltf{"NodeCycle", [](json& d) { d["nodes"][0]["children"] = {0}; }, "scene 0 has a root that is a child\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MeshimportGltf, BrokenFilesAreRefused) {
    testsupport::ScratchDir dir;
    // A real export is damaged, so that apart from the cut the file is sound.
    convert({"meshconv", "-o", dir.file("cube.glb"), examples_dir + "cube.3do"});
    std::string glb = testsupport::read_text(dir.file("cube.glb"));
    struct Case { std::string bytes; std::string message; };
    // Eight bytes off the end leave the header's length 8 too large. Sixteen bytes end in the
    // middle of the first chunk's header, which is reported before the wrong length. The last two
    // lack the glb mark and are read as JSON in spite of the file's name; [1, 2] is valid JSON but
    // no object, and gets the same message.
    const Case cases[] = {
        {glb.substr(0, glb.size() - 8), "the glb header's length is not the file's"},
        {glb.substr(0, 16), "truncated glb header"},
        {"{\"asset\": ", "the glTF JSON does not parse"},
        {"[1, 2]", "the glTF JSON does not parse"},
    };
    for (const Case& c : cases) {
        write_text(dir.file("bad.glb"), c.bytes);
        auto r = run_import({"-o", dir.file("out.3do"), dir.file("bad.glb")});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, failure(dir.file("bad.glb") + ": " + c.message + "\n"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.3do"));
    }
}

}  // namespace
