// The exports to OBJ and binary glTF: every export held face by face
// against the 3DV output of the same file, and judged by the programs
// people open them with (the Khronos glTF validator, assimp).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "export_readers.hpp"
#include "meshconv/converter.hpp"
#include "meshconv/mesh_model.hpp"
#include "objfile/format.hpp"
#include "objfile/version.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/examples.hpp"
#include "tools/objbuild.hpp"

using namespace exporttest;
using objbuild::ObjBuilder;
using testsupport::read_text;
namespace fs = std::filesystem;

namespace {

const std::string abort_line = "Abnormal program termination\n";

struct Outcome {
    int status;
    std::string out, err;
};

Outcome convert(const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    int status = meshconv::run(args, out, err);
    return {status, out.text, err.text};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Vertex offsets of these entries.
std::vector<std::int32_t> face(std::vector<std::int32_t> head, std::initializer_list<std::int32_t> entries) {
    head.push_back(static_cast<std::int32_t>(entries.size()) - 1);
    for (auto e : entries) head.push_back(20 * e);
    return head;
}

// Corners that repeat an entry within a face, faces of 2 and 0 corners,
// entries used by textured and untextured faces of several materials.
ObjBuilder repeats() {
    ObjBuilder b;
    for (int i = 0; i < 6; ++i) b.vertex(i * 10000, (i % 2) * 20000, -i * 5000, i * 65536 + 3 * i);
    b.record(1, face({5}, {0, 1, 0, 2}));
    b.record(1, face({6}, {0, 1}));
    b.record(1, {6, -1});
    b.record(2, face({9, 30}, {0, 1, 2, 3}));
    b.record(2, face({9, 31}, {3, 2, 4}));
    b.record(1, face({7}, {5, 5, 5}));
    b.record(1, face({5}, {2, 3, 4, 5, 1}));
    b.record(1, face({261}, {1, 2, 3}));  // colour 261 selects entry 5, as the listing shows it
    return b;
}

// More than 65535 untextured vertices (32-bit indices) beside a few
// textured ones (16-bit).
ObjBuilder many_vertices() {
    ObjBuilder b;
    constexpr int n = 70002;
    for (int i = 0; i < n; ++i) b.vertex((i % 300) * 1000, (i / 300) * 1000, i % 7, i);
    for (int i = 0; i + 2 < n; i += 3) b.record(1, face({i % 256}, {i, i + 1, i + 2}));
    b.record(2, face({1, 40}, {0, 1, 2}));
    return b;
}

// Coordinates at the ends of the 32-bit range, negative texture words.
ObjBuilder extremes() {
    return ObjBuilder()
        .vertex(2147483647, -2147483647 - 1, 0, -1)
        .vertex(-2147483647 - 1, 2147483647, 1, -65537)
        .vertex(1639999, -1200, 150000, 0x7FFF7FFF)
        .vertex(99999, -99999, 5, static_cast<std::int32_t>(0x80008000u))
        .record(1, face({16}, {0, 1, 2}))
        .record(2, face({-3, 255}, {3, 2, 1, 0}));
}

// Faces of 3 to 9 corners in turn over many materials, and a face of more
// corners than the glb export's walk hands on at a time: the faces go on
// in pieces that end at every place of a face.
ObjBuilder long_walk() {
    ObjBuilder b;
    constexpr int n = 9000;
    for (int i = 0; i < n; ++i) b.vertex((i % 100) * 1000, (i / 100) * 1000, i % 5, i * 3);
    for (int f = 0, first = 0; f < 3000; ++f) {
        std::vector<std::int32_t> words = f % 2 ? std::vector<std::int32_t>{f % 256, f % 40} : std::vector{f % 256};
        int corners = 3 + f % 7;
        words.push_back(corners - 1);
        for (int c = 0; c < corners; ++c) words.push_back(20 * ((first + c) % n));
        first += corners;
        b.record(f % 2 ? 2 : 1, words);
    }
    std::vector<std::int32_t> all{7, n - 1};
    for (int i = 0; i < n; ++i) all.push_back(20 * i);
    b.record(1, all);
    return b;
}

// The glb regions of materials, as many sorts of layout as the export
// writes in different ways: `materials` materials (colours, then colours
// in texture maps) with `triangles` faces of 3 corners each, their faces in
// turn; `long_faces` faces of `long_corners` corners of the first material
// among them; over `vertices` vertex entries.
struct Layout {
    int vertices;
    int materials;
    int triangles;
    int long_faces = 0;
    int long_corners = 0;
};

ObjBuilder regions_of(const Layout& l) {
    ObjBuilder b;
    for (int i = 0; i < l.vertices; ++i) b.vertex((i % 200) * 1000, (i / 200) * 1000, i % 11, i * 7);
    int next = 0;
    auto add_face = [&](int material, int corners) {
        std::vector<std::int32_t> words{material % 256};
        if (material >= 256) words.push_back(material / 256);
        words.push_back(corners - 1);
        for (int c = 0; c < corners; ++c, ++next) words.push_back(20 * (next % l.vertices));
        b.record(material >= 256 ? 2 : 1, words);
    };
    for (int t = 0; t < std::max(l.triangles, l.long_faces); ++t) {
        if (t < l.long_faces) add_face(0, l.long_corners);
        if (t < l.triangles)
            for (int m = 0; m < l.materials; ++m) add_face(m, 3);
    }
    return b;
}

ObjBuilder faceless() { return ObjBuilder().tdo("CAR").vertex(1, 2, 3).record(3, {0, 0, 0}); }

struct Case {
    const char* name;
    ObjBuilder object;
    std::int64_t short_faces;
};

std::vector<Case> cases() {
    using namespace objbuild::examples;
    return {{"cube", cube(), 0},          {"demo", demo(), 0},           {"track", track(), 0},
            {"tree", tree(), 0},          {"house", house(), 0},         {"repeats", repeats(), 2},
            {"many", many_vertices(), 0}, {"extremes", extremes(), 0},   {"faceless", faceless(), 0},
            {"long", long_walk(), 0},
            // A few long regions; many short ones; more short ones than one
            // buffer spans; one longer than a buffer among short ones; many
            // of 32-bit indices with faces of more triangles than a piece.
            {"few-long", regions_of({2000, 3, 3000}), 0},
            {"many-short", regions_of({300, 600, 4}), 0},
            {"many-buffers", regions_of({300, 3000, 20}), 0},
            {"one-longer", regions_of({4000, 2000, 1, 20, 3000}), 0},
            {"wide-indices", regions_of({70000, 2000, 12, 3, 2000}), 0}};
}

std::string short_faces_warning(std::int64_t n) {
    return n == 0 ? "" : "Faces of fewer than 3 corners left out: " + std::to_string(n) + "\n";
}

// An object file and its three conversions, made in-process.
struct Exports {
    explicit Exports(const Case& c) : name(c.name) {
        c.object.write(path(".3do"));
        for (auto [format, ext] : {std::pair{"3dv", ".3DV"}, {"obj", ".obj"}, {"glb", ".glb"}}) {
            Outcome r = convert({"meshconv", "--format", format, path(".3do")});
            EXPECT_EQ(r.status, 0) << name << " " << format << ": " << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(format) == "3dv" ? "" : short_faces_warning(c.short_faces)) << name;
        }
        threedv = read_3dv(read_text(path(".3DV")));
        obj = read_obj(read_text(path(".obj")), read_text(path(".mtl")));
        glb = read_glb(read_text(path(".glb")));
    }
    std::string path(const std::string& ext) const { return dir.file(name + ext); }

    testsupport::ScratchDir dir;
    std::string name;
    ThreeDV threedv;
    Obj obj;
    Glb glb;
};

// The 3DV faces that the exports keep: those of 3 corners or more.
std::vector<std::size_t> kept_faces(const ThreeDV& t) {
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < t.faces.size(); ++k)
        if (t.faces[k].size() >= 3) kept.push_back(k);
    return kept;
}

// 3DV prints three decimals; OBJ is exact.
constexpr double printed = 0.0005 + 1e-9;
// glb's float32 positions are 0.001 apart from |x| >= 16384 on.
constexpr double float_step = 0.0015 + printed;

void expect_near3(const Point& a, const Point& b, double tolerance, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " component " << i;
}

void expect_obj_holds_3dv(const Exports& e) {
    const ThreeDV& t = e.threedv;
    const Obj& o = e.obj;
    auto kept = kept_faces(t);
    EXPECT_EQ(o.mtllib, e.name + ".mtl");
    ASSERT_EQ(o.faces.size(), kept.size()) << e.name;
    for (std::size_t f = 0; f < kept.size(); ++f) {
        const auto& corners = t.faces[kept[f]];
        const ObjFace& of = o.faces[f];
        std::string where = e.name + " face " + std::to_string(f);
        ASSERT_EQ(of.v.size(), corners.size()) << where;
        EXPECT_TRUE(of.vt.empty() || of.vt.size() == of.v.size()) << where;
        EXPECT_EQ(std::set<std::int64_t>(of.v.begin(), of.v.end()).size(), of.v.size()) << where << " repeats a v";
        for (std::size_t c = 0; c < corners.size(); ++c) {
            ASSERT_GE(of.v[c], 1);
            ASSERT_LE(of.v[c], static_cast<std::int64_t>(o.v.size()));
            expect_near3(o.v[of.v[c] - 1], t.vertices[corners[c]], printed, where);
        }
        ASSERT_TRUE(o.kd.count(of.material)) << where;
        expect_near3(o.kd.at(of.material), t.colours[kept[f]], printed, where + " colour");
        EXPECT_EQ(of.material.starts_with("tmap_"), !of.vt.empty()) << where;
    }
}

// The primitives of one glb mesh against the 3DV faces of `e`'s object
// file (the faces' materials are known from its OBJ export).
void expect_mesh_holds_3dv(const Exports& e, const std::vector<GlbPrimitive>& prims) {
    const ThreeDV& t = e.threedv;
    auto kept = kept_faces(t);
    std::map<std::string, std::size_t> primitive_of, next_triangle;
    for (std::size_t p = 0; p < prims.size(); ++p) primitive_of[prims[p].material] = p;
    EXPECT_EQ(primitive_of.size(), prims.size()) << "one primitive per material";
    for (std::size_t f = 0; f < kept.size(); ++f) {
        const auto& corners = t.faces[kept[f]];
        std::string where = e.name + " face " + std::to_string(f);
        const std::string& material = e.obj.faces[f].material;
        ASSERT_TRUE(primitive_of.count(material)) << where;
        const GlbPrimitive& prim = prims[primitive_of[material]];
        expect_near3(prim.colour, {linear(t.colours[kept[f]][0]), linear(t.colours[kept[f]][1]), linear(t.colours[kept[f]][2])},
                     0.002, where + " colour");
        std::size_t& next = next_triangle[material];
        for (std::size_t c = 2; c < corners.size(); ++c, ++next) {
            ASSERT_LT(next, prim.triangles.size()) << where;
            const auto& tri = prim.triangles[next];
            EXPECT_EQ(std::set<std::uint32_t>(tri.begin(), tri.end()).size(), 3u) << where << " repeats an index";
            std::size_t fan[3] = {0, c - 1, c};
            for (int j = 0; j < 3; ++j) {
                ASSERT_LT(tri[j], prim.positions.size());
                expect_near3(prim.positions[tri[j]], t.vertices[corners[fan[j]]], float_step, where);
            }
        }
    }
    for (const auto& [material, p] : primitive_of)
        EXPECT_EQ(next_triangle[material], prims[p].triangles.size()) << material << ": triangles beyond the faces";
}

// Each primitive's corner counts are those of its material's faces, in
// the order of the 3DV.
void expect_glb_corner_counts(const Exports& e) {
    if (!e.glb.json.contains("meshes")) return;
    std::map<std::string, std::vector<std::int64_t>> counts;
    auto kept = kept_faces(e.threedv);
    ASSERT_EQ(kept.size(), e.obj.faces.size()) << e.name;
    for (std::size_t f = 0; f < kept.size(); ++f)
        counts[e.obj.faces[f].material].push_back(static_cast<std::int64_t>(e.threedv.faces[kept[f]].size()));
    const auto& prims = e.glb.json["meshes"][0]["primitives"];
    ASSERT_EQ(prims.size(), e.glb.meshes[0].size()) << e.name;
    for (std::size_t p = 0; p < prims.size(); ++p) {
        const std::string& material = e.glb.meshes[0][p].material;
        EXPECT_EQ(prims[p]["extras"]["corners"].get<std::vector<std::int64_t>>(), counts[material])
            << e.name << " " << material;
    }
}

void expect_glb_holds_3dv(const Exports& e) {
    if (kept_faces(e.threedv).empty()) {
        EXPECT_FALSE(e.glb.json.contains("meshes")) << e.name << ": no empty mesh";
        EXPECT_FALSE(e.glb.json["nodes"][0].contains("mesh"));
        return;
    }
    ASSERT_EQ(e.glb.meshes.size(), 1u);
    expect_mesh_holds_3dv(e, e.glb.meshes[0]);
}

}  // namespace


// The materials of a mesh keep the numbers of their first faces through
// the growth of their table, and a second walk finds each by its key.
TEST(MeshMaterials, NumberedInOrderOfFirstUseAndFoundAgain) {
    meshconv::Materials materials;
    std::vector<meshconv::MaterialKey> keys;
    for (std::int32_t k = 0; k < 5000; ++k) {
        keys.push_back({true, k * 7919 - 20000000, static_cast<std::uint8_t>(k % 3)});
        if (k % 10 == 0) keys.push_back({false, 0, static_cast<std::uint8_t>(k % 256)});
    }
    keys.push_back({true, 5, 1});
    keys.push_back({true, 5, 2});  // same texture map, another colour
    std::vector<std::uint32_t> first;
    for (const auto& key : keys) first.push_back(materials.id(key));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(materials.id(keys[i]), first[i]) << i;
        EXPECT_EQ(materials.find(keys[i]), first[i]) << i;
        EXPECT_EQ(materials.key(first[i]), keys[i]) << i;
    }
    // Each distinct key once, numbered from 0 in order of first use.
    std::set<meshconv::MaterialKey> distinct(keys.begin(), keys.end());
    ASSERT_EQ(materials.size(), distinct.size());
    std::uint32_t next = 0;
    for (std::uint32_t id : first) {
        EXPECT_LE(id, next);
        if (id == next) ++next;
    }
    EXPECT_FALSE(materials.find({true, 5, 3}));
    EXPECT_FALSE(materials.find({true, 6, 1}));
    EXPECT_FALSE(materials.find({false, 0, 7}));
    EXPECT_TRUE(materials.find({false, 0, 10}));
}

// A table made as small as its lookups allow finds every material by its
// number as before, and one that grows again after goes on numbering.
TEST(MeshMaterials, FoundAgainInTheTableMadeSmaller) {
    for (std::int32_t count : {0, 1, 47, 48, 49, 3071, 3072, 3073, 20000}) {
        SCOPED_TRACE(count);
        meshconv::Materials materials;
        std::vector<meshconv::MaterialKey> keys;
        for (std::int32_t k = 0; k < count; ++k) keys.push_back({true, k * 104729 + 11, static_cast<std::uint8_t>(k)});
        keys.push_back({false, 0, 3});
        for (const auto& key : keys) materials.id(key);
        materials.shrink_to_fit();
        for (std::uint32_t id = 0; id < keys.size(); ++id) {
            ASSERT_EQ(materials.find(keys[id]), id);
            ASSERT_TRUE(materials.is(id, keys[id]));
        }
        EXPECT_FALSE(materials.find({true, -5, 0}));
        EXPECT_FALSE(materials.find({true, 11, 1}));  // the first texture map with another colour
        for (std::int32_t k = 0; k < 100; ++k) {
            meshconv::MaterialKey more{true, -k - 1, 9};
            EXPECT_EQ(materials.id(more), keys.size() + static_cast<std::size_t>(k));
            EXPECT_EQ(materials.find(more), keys.size() + static_cast<std::size_t>(k));
        }
        for (std::uint32_t id = 0; id < keys.size(); ++id) ASSERT_EQ(materials.id(keys[id]), id);
    }
}
TEST(MeshconvExport, EveryExportHoldsThe3dvFaceByFace) {
    for (const Case& c : cases()) {
        Exports e(c);
        expect_obj_holds_3dv(e);
        expect_glb_holds_3dv(e);
        expect_glb_corner_counts(e);
    }
}

// Vertices are shared by vertex entry: a cube's eight corners are eight
// vertices, however many faces use them.
TEST(MeshconvExport, VerticesSharedByEntry) {
    Exports tree({"tree", objbuild::examples::tree(), 0});
    EXPECT_EQ(tree.obj.v.size(), 13u);
    EXPECT_EQ(tree.glb.json["accessors"][0]["count"], 13);
    Exports r({"repeats", repeats(), 2});
    // OBJ: a `v` line for each of the entries 0-5, whether textured or
    // untextured faces use it, and one of its own for the repeat of 0 in
    // the first face and for two of the three 5s; a `vt` line for each of
    // the entries 0-4 as textured faces use them.
    EXPECT_EQ(r.obj.v.size(), 6u + 3u);
    EXPECT_EQ(r.obj.vt.size(), 5u);
    EXPECT_EQ(r.obj.faces[0].v, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.obj.faces[1].v, (std::vector<std::int64_t>{1, 2, 4, 5}));  // textured: entries 0, 1, 2, 3
    EXPECT_EQ(r.obj.faces[1].vt, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.obj.faces[4].v, (std::vector<std::int64_t>{4, 5, 6, 7, 2}));  // untextured: entries 2, 3, 4, 5, 1
    // Texture coordinates: the halves of the texture word, unscaled and unflipped.
    EXPECT_EQ(r.obj.vt[0], (std::array<double, 2>{0, 0}));
    EXPECT_EQ(r.obj.vt[1], (std::array<double, 2>{3, 1}));
    Exports x({"extremes", extremes(), 0});
    // The textured face's corners are entries 3, 2, 1, 0: remainder and
    // quotient of the signed division by 65536, as the listing shows them.
    EXPECT_EQ(x.obj.vt[0], (std::array<double, 2>{-32768, -32767}));  // 0x80008000
    EXPECT_EQ(x.obj.vt[1], (std::array<double, 2>{32767, 32767}));    // 0x7FFF7FFF
    EXPECT_EQ(x.obj.vt[2], (std::array<double, 2>{-1, -1}));          // -65537
    EXPECT_EQ(x.obj.vt[3], (std::array<double, 2>{-1, 0}));           // -1
}

// OBJ numbers are the integers' digits, exact.
TEST(MeshconvExport, ObjCoordinatesExact) {
    Exports x({"extremes", extremes(), 0});
    std::string text = read_text(x.path(".obj"));
    EXPECT_NE(text.find("\nv 21474.83647 -21474.83648 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nv 16.39999 -0.012 1.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nv 0.99999 -0.99999 0.00005\n"), std::string::npos) << text;
    EXPECT_NE(text.find("usemtl tmap_-3_colour_255\n"), std::string::npos) << text;
    EXPECT_NE(read_text(x.path(".mtl")).find("newmtl colour_16\nKd 0.9882352941176471 0.9882352941176471 0.9882352941176471\n"),
              std::string::npos);
}

TEST(MeshconvExport, GlbIndicesAndBounds) {
    Exports m({"many", many_vertices(), 0});
    const auto& accessors = m.glb.json["accessors"];
    // Plain positions, textured positions, texture coordinates, then the indices.
    EXPECT_EQ(accessors[0]["count"], 70002);
    EXPECT_EQ(accessors[3]["componentType"], 5125);
    EXPECT_EQ(accessors.back()["componentType"], 5123);
    Exports x({"extremes", extremes(), 0});
    const auto& position = x.glb.json["accessors"][0];
    EXPECT_EQ(position["max"][0].get<double>(), static_cast<double>(static_cast<float>(21474.83647)));
    EXPECT_EQ(position["min"][1].get<double>(), static_cast<double>(static_cast<float>(-21474.83648)));
    EXPECT_EQ(x.glb.json["asset"]["generator"], std::string("meshtools ") + objfile::meshtools_version);
}

// The judges: the validator reports no error and no warning on any glb, and
// assimp opens every export with the counts the 3DV faces give.
TEST(MeshconvExport, ValidatorAndAssimpOpenEveryExport) {
    if (!have_validator()) GTEST_SKIP() << "no glTF validator configured (tools/build.sh test installs one)";
    if (!have_assimp()) GTEST_SKIP() << "no assimp (Debian assimp-utils; tools/build.sh test installs it)";
    std::vector<std::unique_ptr<Exports>> all;
    std::vector<std::string> glbs;
    for (const Case& c : cases()) {
        all.push_back(std::make_unique<Exports>(c));
        glbs.push_back(all.back()->path(".glb"));
    }
    Validation v = validate_gltf(glbs);
    EXPECT_EQ(v.status, 0) << v.output;
    for (const auto& e : all) {
        auto kept = kept_faces(e->threedv);
        if (kept.empty()) continue;  // assimp refuses a file without meshes
        std::int64_t corners = 0, triangles = 0;
        std::set<std::string> materials;
        for (std::size_t k : kept) corners += static_cast<std::int64_t>(e->threedv.faces[k].size());
        for (const ObjFace& f : e->obj.faces) materials.insert(f.material);
        for (std::size_t k : kept) triangles += static_cast<std::int64_t>(e->threedv.faces[k].size()) - 2;

        AssimpCounts obj = assimp_info(e->path(".obj"));
        EXPECT_EQ(obj.status, 0) << obj.output;
        EXPECT_EQ(obj.faces, static_cast<std::int64_t>(kept.size())) << e->name << obj.output;
        EXPECT_EQ(obj.vertices, corners) << e->name;  // assimp gives every corner a vertex of its own
        EXPECT_EQ(obj.materials, static_cast<std::int64_t>(materials.size()) + 1) << e->name;  // and a default

        AssimpCounts glb = assimp_info(e->path(".glb"));
        std::int64_t vertices = 0;
        for (const auto& prim : e->glb.meshes.at(0)) vertices += static_cast<std::int64_t>(prim.positions.size());
        EXPECT_EQ(glb.status, 0) << glb.output;
        EXPECT_EQ(glb.meshes, static_cast<std::int64_t>(materials.size())) << e->name;  // a primitive each
        EXPECT_EQ(glb.faces, triangles) << e->name;
        EXPECT_EQ(glb.vertices, vertices) << e->name;  // each primitive with its kind's vertices
        EXPECT_EQ(glb.materials, static_cast<std::int64_t>(materials.size()) + 1) << e->name;
    }
}

// The command line: names, formats, and every usage error reported as the
// converter's failures are, with nothing left behind.
TEST(MeshconvCommandLine, FormatsAndNames) {
    testsupport::ScratchDir dir;
    objbuild::examples::cube().write(dir.file("car.3do"));
    std::string car = dir.file("car.3do");
    ASSERT_EQ(convert({"meshconv", car}).status, 0);
    std::string plain_3dv = read_text(dir.file("car.3DV"));
    struct Row {
        std::vector<std::string> args;
        std::set<std::string> made;
    };
    const Row rows[] = {
        {{"--format", "obj", car}, {"car.obj", "car.mtl"}},
        {{car, "--format", "GLB"}, {"car.glb"}},
        {{"--format=glb", car}, {"car.glb"}},
        {{"-o", dir.file("x.OBJ"), car}, {"x.OBJ", "x.mtl"}},
        {{"-o", dir.file("out.mesh"), "--format", "obj", car}, {"out.mesh", "out.mesh.mtl"}},
        {{"-o", dir.file("x.Glb"), car}, {"x.Glb"}},
        {{"-o", dir.file("copy"), car}, {"copy"}},
        {{"-o", dir.file("copy.3dv"), car}, {"copy.3dv"}},
        {{"--format", "3dv", "--", car}, {"car.3DV"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"meshconv"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        fs::remove(dir.file("car.3DV"));
        Outcome r = convert(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        std::set<std::string> made = names_in(dir.path());
        made.erase("car.3do");
        EXPECT_EQ(made, row.made) << args[1] << " " << args[2];
        for (const auto& name : made) {
            if (name.ends_with("3DV") || name.ends_with("3dv") || name == "copy") {
                EXPECT_EQ(read_text(dir.file(name)), plain_3dv) << name;
            }
            fs::remove(dir.file(name));
        }
    }
    // The library is named by its file name only.
    ASSERT_EQ(convert({"meshconv", "-o", dir.file("x.obj"), car}).status, 0);
    EXPECT_NE(read_text(dir.file("x.obj")).find("\nmtllib x.mtl\n"), std::string::npos);
}

TEST(MeshconvCommandLine, UsageErrorsLeaveNothing) {
    testsupport::ScratchDir dir;
    objbuild::examples::cube().write(dir.file("car.3do"));
    std::string car = dir.file("car.3do");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{}, "meshconv objefile.3do\n"},
        {{car, car}, "meshconv objefile.3do\n"},
        {{"--format", "obj"}, "meshconv objefile.3do\n"},
        {{"--format", "stl", car}, "Unknown format stl: use 3dv, obj or glb\n"},
        {{"-o", dir.file("car.txt"), car},
         "Unknown output extension in " + dir.file("car.txt") + ": use .3dv, .obj or .glb, or --format\n"},
        {{"--scene", "--format", "obj", car}, "--scene needs the glb format\n"},
        {{"--scene", "-o", dir.file("car.obj"), car}, "--scene needs the glb format\n"},
        {{"--scene", car, "--format", "3dv"}, "--scene needs the glb format\n"},
        {{car, "-o"}, "Option -o needs a value\n"},
        {{car, "--format"}, "Option --format needs a value\n"},
        {{"-x", car}, "Unknown option -x\n"},
        {{"--output", "a.obj", car}, "Unknown option --output\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{"meshconv"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Outcome r = convert(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.message + abort_line);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"car.3do"});
    }
    // One argument is the object file, whatever it looks like, as always.
    Outcome dash = convert({"meshconv", "-x"});
    EXPECT_EQ(dash.err, "Couldn't open 3do file\n" + abort_line);
}

TEST(MeshconvCommandLine, HelpAndVersion) {
    for (const char* option : {"--help", "--version"}) {
        Outcome r = convert({"meshconv", option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (std::string(option) == "--help") {
            EXPECT_TRUE(r.out.starts_with("Usage: meshconv [-o OUTPUT] [--format 3dv|obj|glb] [--scene] FILE\n"));
            continue;
        }
        EXPECT_EQ(r.out, std::string("meshconv (meshtools) ") + objfile::meshtools_version + "\n");
    }
    Outcome later = convert({"meshconv", "car.3do", "--help"});
    EXPECT_EQ(later.status, 0);
    EXPECT_TRUE(later.out.starts_with("Usage:"));
}

// Exports keep the 3DV file's guarantees: never over the object file, the
// mode of a new file, nothing left after a failure, an old file untouched.
TEST(MeshconvCommandLine, ExportsKeepTheOutputGuarantees) {
    testsupport::ScratchDir dir;
    objbuild::examples::cube().write(dir.file("car.mtl"));
    // The object file named car.mtl would be the OBJ file's library.
    Outcome r = convert({"meshconv", "--format", "obj", dir.file("car.mtl")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Output file " + dir.file("car.mtl") + " is the 3do file itself\n" + abort_line);
    Outcome g = convert({"meshconv", "-o", dir.file("car.mtl"), "--format", "glb", dir.file("car.mtl")});
    EXPECT_EQ(g.status, 3);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"car.mtl"});

    ObjBuilder bad = ObjBuilder().vertex(0, 0, 0).record(1, face({1}, {0, 0, 0})).record(14);
    bad.write(dir.file("bad.3do"));
    objbuild::write_file(dir.file("bad.obj"), {'o', 'l', 'd'});
    for (const char* format : {"obj", "glb"}) {
        Outcome b = convert({"meshconv", "--format", format, dir.file("bad.3do")});
        EXPECT_EQ(b.status, 3);
        EXPECT_EQ(b.err, "Unknown type 14\n" + abort_line);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.mtl", "bad.3do", "bad.obj"}));
    EXPECT_EQ(read_text(dir.file("bad.obj")), "old");

#ifndef _WIN32  // POSIX modes and the umask
    mode_t old = umask(027);
    objbuild::examples::cube().write(dir.file("cube.3do"));
    for (const char* format : {"obj", "glb"}) EXPECT_EQ(convert({"meshconv", "--format", format, dir.file("cube.3do")}).status, 0);
    umask(old);
    for (const char* name : {"cube.obj", "cube.mtl", "cube.glb"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
#endif
}

// A track exported with --scene: each placement node carries the mesh of its
// placed object file found beside the track, each file converted once.
TEST(MeshconvScene, PlacedObjectsStandAtTheirPlacements) {
    using namespace objbuild::examples;
    Exports tree_export({"tree", tree(), 0});
    Exports house_export({"house", house(), 0});
    testsupport::ScratchDir dir;
    track().write(dir.file("track.3do"));
    tree().write(dir.file("tree.3do"));     // the table says TREE: found ignoring case
    house().write(dir.file("House.3DO"));
    Outcome r = convert({"meshconv", "--scene", "-o", dir.file("scene.glb"), dir.file("track.3do")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Glb g = read_glb(read_text(dir.file("scene.glb")));
    const auto& nodes = g.json["nodes"];
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0]["mesh"], 0);
    EXPECT_EQ(nodes[0]["children"], nlohmann::json::parse("[1,2,3,4]"));
    // The placements in the order of the file, with their raw values.
    EXPECT_EQ(nodes[1]["name"], "TREE");
    EXPECT_EQ(nodes[1]["translation"], nlohmann::json::parse("[0.1,0,0.05]"));
    EXPECT_EQ(nodes[4]["extras"]["orientation"], nlohmann::json::parse("[180,5,-5]"));
    EXPECT_EQ(nodes[3]["name"], "HOUSE");
    EXPECT_EQ(nodes[3]["extras"]["data_offset"], 252);  // as the listing shows it
    // What the apply of a scene checks: the object, the values at the
    // export, and which track this is.
    EXPECT_EQ(nodes[3]["extras"]["object"], "HOUSE");
    EXPECT_EQ(nodes[4]["extras"]["exported"], nlohmann::json::parse(R"({"position":[25000,0,25000],"orientation":[180,5,-5]})"));
    EXPECT_EQ(nodes[0]["extras"], nlohmann::json::parse(R"({"track":{"length1":340,"placements":4}})"));
    EXPECT_EQ(g.meshes.size(), 3u);  // the track, TREE and HOUSE once each
    for (int k : {1, 2, 4}) EXPECT_EQ(nodes[k]["mesh"], nodes[1]["mesh"]);
    expect_mesh_holds_3dv(tree_export, g.meshes.at(nodes[1]["mesh"].get<std::size_t>()));
    expect_mesh_holds_3dv(house_export, g.meshes.at(nodes[3]["mesh"].get<std::size_t>()));

    if (!have_validator() || !have_assimp()) GTEST_SKIP() << "no glTF validator or assimp configured";
    Validation v = validate_gltf({dir.file("scene.glb")});
    EXPECT_EQ(v.status, 0) << v.output;
    AssimpCounts a = assimp_info(dir.file("scene.glb"));
    EXPECT_EQ(a.status, 0);
    auto hierarchy = a.output.substr(a.output.find("Node hierarchy:"));
    for (const char* placed : {"TREE (mesh", "HOUSE (mesh"}) EXPECT_NE(hierarchy.find(placed), std::string::npos) << hierarchy;
}

// A placed object whose file is missing or faulty: one warning line, empty
// nodes, and the scene is still written. Of two files that differ only in
// letter case, the editor's lookup takes the name as the table has it.
TEST(MeshconvScene, MissingAndFaultyObjectsGiveEmptyNodes) {
    using namespace objbuild::examples;
    testsupport::ScratchDir dir;
    track().write(dir.file("track.3do"));
    ObjBuilder().vertex(0, 0, 0).record(1, face({1}, {0, 0, 0})).record(14).write(dir.file("house.3do"));
    Outcome r = convert({"meshconv", "--scene", "--format", "glb", dir.file("track.3do")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Couldn't find TREE.3DO beside " + dir.file("track.3do") + ": its placements stay empty\n" +
                         "Couldn't convert " + dir.file("house.3do") + " (Unknown type 14): its placements stay empty\n");
    Glb g = read_glb(read_text(dir.file("track.glb")));
    ASSERT_EQ(g.meshes.size(), 1u);
    for (int k = 1; k <= 4; ++k) EXPECT_FALSE(g.json["nodes"][k].contains("mesh")) << k;

#ifndef _WIN32  // there two names that differ only in letter case name one file
    tree().write(dir.file("TREE.3DO"));
    house().write(dir.file("tree.3do"));
    fs::remove(dir.file("house.3do"));
    r = convert({"meshconv", "--scene", "--format", "glb", dir.file("track.3do")});
    EXPECT_EQ(r.status, 0);
    g = read_glb(read_text(dir.file("track.glb")));
    ASSERT_EQ(g.meshes.size(), 2u);
    EXPECT_EQ(g.meshes[1].size(), 2u) << "the tree's two materials, not the house's three";
    if (!have_validator()) GTEST_SKIP() << "no glTF validator configured";
    Validation v = validate_gltf({dir.file("track.glb")});
    EXPECT_EQ(v.status, 0) << v.output;
#endif
}

// Without --scene the placements are empty nodes; a track that places
// itself shares its own mesh.
TEST(MeshconvScene, PlacementNodesWithoutScene) {
    testsupport::ScratchDir dir;
    ObjBuilder self = ObjBuilder().tdo("loop").vertex(0, 0, 0).vertex(1000, 0, 0).vertex(0, 1000, 0)
                          .record(1, face({3}, {0, 1, 2})).record(15, {100000, -250000, 5, 1, 2, 3, -1})
                          .record(15, {0, 0, 0, 0, 0, 0, -2});
    self.write(dir.file("LOOP.3DO"));
    Outcome r = convert({"meshconv", "--format", "glb", dir.file("LOOP.3DO")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Placements that select no 3DO name: 1\n");
    Glb g = read_glb(read_text(dir.file("LOOP.glb")));
    EXPECT_EQ(g.json["nodes"][1]["name"], "loop");
    EXPECT_EQ(g.json["nodes"][1]["translation"], nlohmann::json::parse("[1,-2.5,0.00005]"));
    EXPECT_FALSE(g.json["nodes"][1].contains("mesh"));
    EXPECT_EQ(g.json["nodes"][1]["extras"]["object"], "loop");
    EXPECT_EQ(g.json["nodes"][2]["name"], "");
    EXPECT_FALSE(g.json["nodes"][2]["extras"].contains("object"));  // it has none
    EXPECT_EQ(g.json["nodes"][2]["extras"]["exported"]["position"], nlohmann::json::parse("[0,0,0]"));
    r = convert({"meshconv", "--format", "glb", "--scene", dir.file("LOOP.3DO")});
    g = read_glb(read_text(dir.file("LOOP.glb")));
    EXPECT_EQ(g.json["nodes"][1]["mesh"], 0);
    EXPECT_EQ(g.meshes.size(), 1u);
}

// --- a data area shorter than its header says ----------------------------------

namespace {

using Bytes = std::vector<std::uint8_t>;

// `bytes` with the header's data-area length set to what the file holds.
Bytes with_honest_length(Bytes bytes) {
    auto header = objfile::F3DO_HEADER::decode(bytes.data());
    header.length1 = static_cast<std::int32_t>(static_cast<std::int64_t>(bytes.size()) - objfile::data_area_start(header));
    header.encode(bytes.data());
    return bytes;
}

std::string cut_short_line(const Bytes& cut, const std::string& source = {}) {
    auto header = objfile::F3DO_HEADER::decode(cut.data());
    std::int64_t present = static_cast<std::int64_t>(cut.size()) - objfile::data_area_start(header);
    return "Data area shorter than its header says" + (source.empty() ? "" : " in " + source) + ": " +
           std::to_string(present) + " of " + std::to_string(header.length1) + " bytes\n";
}

}  // namespace

// Every conversion of a file cut short says so in one warning line, and
// writes what it wrote before: what the same bytes give with an honest
// header (the converter reads on to the end of the file, whatever the
// header says).
TEST(MeshconvCutShort, EveryConversionWarnsOfAShortDataArea) {
    Bytes house = objbuild::examples::house().bytes();
    const Bytes cut(house.begin(), house.begin() + 440);
    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "cut");
    fs::create_directories(dir.path() / "honest");
    objbuild::write_file(dir.file("cut/house.3do"), cut);
    objbuild::write_file(dir.file("honest/house.3do"), with_honest_length(cut));
    for (const char* format : {"3dv", "obj", "glb"}) {
        SCOPED_TRACE(format);
        Outcome honest = convert({"meshconv", "--format", format, dir.file("honest/house.3do")});
        Outcome r = convert({"meshconv", "--format", format, dir.file("cut/house.3do")});
        ASSERT_EQ(honest.status, 0) << honest.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, cut_short_line(cut) + honest.err);
        std::string name = std::string("house.") + (format == std::string("3dv") ? "3DV" : format);
        EXPECT_TRUE(read_text(dir.file("cut/" + name)) == read_text(dir.file("honest/" + name))) << name;
    }
}

// In a scene the line names the placed file that is cut short, and the
// placements of that file carry the mesh it gives.
TEST(MeshconvCutShort, APlacedFileCutShortIsNamed) {
    using namespace objbuild::examples;
    Bytes house_bytes = house().bytes();
    const Bytes cut(house_bytes.begin(), house_bytes.begin() + 440);
    testsupport::ScratchDir dir;
    for (const char* sub : {"cut", "honest"}) {
        fs::create_directories(dir.path() / sub);
        track().write(dir.file(std::string(sub) + "/track.3do"));
        tree().write(dir.file(std::string(sub) + "/tree.3do"));
    }
    objbuild::write_file(dir.file("cut/house.3do"), cut);
    objbuild::write_file(dir.file("honest/house.3do"), with_honest_length(cut));
    Outcome honest = convert({"meshconv", "--scene", "-o", dir.file("honest/scene.glb"), dir.file("honest/track.3do")});
    Outcome r = convert({"meshconv", "--scene", "-o", dir.file("cut/scene.glb"), dir.file("cut/track.3do")});
    ASSERT_EQ(honest.status, 0) << honest.err;
    EXPECT_EQ(honest.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, cut_short_line(cut, dir.file("cut/house.3do")));
    EXPECT_TRUE(read_text(dir.file("cut/scene.glb")) == read_text(dir.file("honest/scene.glb")));
}
