// The glTF import on several threads gives what it gives on one: the same
// object file byte for byte, the same lines on the materials, and of the
// faults of a model the same one, the first the one-thread import meets,
// with the same status and nothing written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "import_support.hpp"
#include "meshconv/converter.hpp"
#include "support/program.hpp"

using importtest::write_text;
using nlohmann::json;

namespace {

const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

// A glb file's JSON document and BIN chunk.
struct Glb {
    // The cases edit the document and the chunk separately. The document's offsets point into the
    // chunk, so edits must leave the chunk's layout alone.
    json doc;
    std::string bin;
};

std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Narrows to the 32 bits that the glb format has for lengths.
std::string le32_bytes(std::size_t v) {
    auto w = static_cast<std::uint32_t>(v);
    return std::string(reinterpret_cast<const char*>(&w), 4);
}

Glb read_glb(const std::string& path) {
    std::string bytes = testsupport::read_text(path);
    std::uint32_t json_length = le32(bytes.data() + 12);
    // The BIN chunk follows the JSON text directly. Its own length and type take 8 bytes more
    // before the data.
    std::size_t bin_at = 20 + json_length;
    return {json::parse(bytes.substr(20, json_length)), bytes.substr(bin_at + 8, le32(bytes.data() + bin_at))};
}

void write_glb(const std::string& path, const Glb& glb) {
    std::string text = glb.doc.dump();
    while (text.size() % 4) text.push_back(' ');
    // The total is the 12-byte header, two chunk headers of 8 bytes, and both contents. It is
    // worked out after the JSON has been padded, as the padding counts too.
    std::string bytes = "glTF" + le32_bytes(2) + le32_bytes(12 + 8 + text.size() + 8 + glb.bin.size());
    bytes += le32_bytes(text.size()) + "JSON" + text;
    // The length 4 is given because the chunk's type ends in a zero byte, at which a plain C
    // string would stop.
    bytes += le32_bytes(glb.bin.size()) + std::string("BIN\0", 4) + glb.bin;
    write_text(path, bytes);
}

json& primitive(Glb& glb, std::size_t k) { return glb.doc["meshes"][0]["primitives"][k]; }

// The place in the BIN chunk of component `c` of element `i` of accessor `a`.
std::size_t place(const Glb& glb, std::int64_t a, std::int64_t i, int c) {
    const json& accessor = glb.doc["accessors"][a];
    const json& view = glb.doc["bufferViews"][accessor["bufferView"].get<std::size_t>()];
    // Component type 5123 is a 16-bit integer; the others met here, floats and 32-bit indices,
    // take 4 bytes.
    std::size_t size = accessor["componentType"] == 5123 ? 2 : 4;
    std::size_t components = accessor["type"] == "VEC3" ? 3 : accessor["type"] == "VEC2" ? 2 : 1;
    // Without a byteStride the elements are packed closely, so the stride is the element's own
    // size.
    std::size_t stride = view.value("byteStride", size * components);
    // With no offsets and packed float positions, component 1 of element 2 lies at 12 * 2 + 4 * 1
    // = 28.
    return view.value("byteOffset", std::size_t{0}) + accessor.value("byteOffset", std::size_t{0}) +
           stride * static_cast<std::size_t>(i) + size * static_cast<std::size_t>(c);
}

std::uint32_t corner(const Glb& glb, std::size_t k, std::int64_t i) {
    std::int64_t a = const_cast<Glb&>(glb).doc["meshes"][0]["primitives"][k]["indices"];
    // Entry i of the index list gives the number of a vertex, which is not its place in the chunk.
    std::size_t at = place(glb, a, i, 0);
    if (glb.doc["accessors"][a]["componentType"] == 5123)
        return static_cast<std::uint8_t>(glb.bin[at]) | static_cast<std::uint8_t>(glb.bin[at + 1]) << 8;
    return le32(glb.bin.data() + at);
}

void set_corner(Glb& glb, std::size_t k, std::int64_t i, std::uint32_t v) {
    std::int64_t a = primitive(glb, k)["indices"];
    std::size_t size = glb.doc["accessors"][a]["componentType"] == 5123 ? 2 : 4;
    // Only the low bytes are copied for 16-bit indices, so the value must fit the width that the
    // accessor has.
    std::memcpy(glb.bin.data() + place(glb, a, i, 0), &v, size);  // little-endian
}

// Component `c` of the position (or, `texture`, the texture coordinates)
// of the first corner of primitive `k`.
void set_first_vertex(Glb& glb, std::size_t k, int c, float value, bool texture = false) {
    const json& attributes = primitive(glb, k)["attributes"];
    std::int64_t a = attributes[texture ? "TEXCOORD_0" : "POSITION"];
    // Goes through the index list, so that the vertex changed is one the primitive's first
    // triangle uses.
    std::memcpy(glb.bin.data() + place(glb, a, corner(glb, k, 0), c), &value, 4);
}

std::size_t primitives(const Glb& glb) { return glb.doc["meshes"][0]["primitives"].size(); }

// The first primitive from `k` on whose material is textured.
std::size_t textured_from(const Glb& glb, std::size_t k) {
    while (!const_cast<Glb&>(glb).doc["meshes"][0]["primitives"][k]["attributes"].contains("TEXCOORD_0")) ++k;
    // The search ends only at a match, so it needs a textured primitive at or after the start.
    return k;
}

void rename_material(Glb& glb, std::size_t k, const std::string& name) {
    glb.doc["materials"][primitive(glb, k)["material"].get<std::size_t>()]["name"] = name;
}

struct Outcome {
    int status;
    std::string out, err, file;
};

Outcome import(const testsupport::ScratchDir& dir, std::vector<std::string> options, unsigned threads) {
    // Each thread count writes its own file, so that the results can stand side by side.
    std::string output = dir.file("out-" + std::to_string(threads) + ".3do");
    std::vector<std::string> args = {"meshimport", "-o", output};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.file("model.glb"));
    objfile::StringSink out, err;
    int status = meshimport::run(args, out, err, threads);
    bool written = std::filesystem::exists(output);
    EXPECT_EQ(written, status == 0) << "an object file is written exactly when the import succeeds";
    // Written under its own name, the run's output names it.
    std::string text = out.text;
    // The runs' file names differ and would make equal outputs look different. The replacement
    // does not contain the path, so the loop ends.
    for (std::size_t at; (at = text.find(output)) != std::string::npos;) text.replace(at, output.size(), "OUT");
    return {status, text, err.text, written ? testsupport::read_text(output) : ""};
}

struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Glb&)> change;
    bool fails;
    std::string shows = "";  // a part of what the one-thread import writes
};

const std::vector<Case>& cases() {
    // Built at the first call and then shared by both shapes. The changes get the model as an
    // argument, so the list itself holds nothing from an earlier run.
    static const std::vector<Case> all = {
        {"as exported", {}, [](Glb&) {}, false},
        {"as triangles", {"--triangles"}, [](Glb&) {}, false},
        {"merged by shape, without the face sizes",
         {},
         [](Glb& g) {
             // Without the extras the import has no face sizes and must merge the triangles by
             // their shape.
             for (json& p : g.doc["meshes"][0]["primitives"]) p.erase("extras");
         },
         false},
        {"materials matched by colour",
         {},
         [](Glb& g) {
             // These names do not have the export's form, so the colours must be searched. The
             // primitives are spread over the mesh and not renamed in mesh order, so the order of
             // the lines is tested too.
             rename_material(g, 9, "Rust");
             rename_material(g, 2, "Paint");
             rename_material(g, primitives(g) - 1, "Paint.001");
         },
         false, "Material \"Paint\": colour "},
        {"the mesh placed again, moved and where it is",
         {},
         [](Glb& g) {
             // The number of nodes before the push is the number that the new node will get.
             g.doc["nodes"][0]["children"].push_back(g.doc["nodes"].size());
             g.doc["nodes"].push_back({{"mesh", 0}, {"translation", {0.5, 0, 0.25}}});
             g.doc["nodes"][0]["children"].push_back(g.doc["nodes"].size());
             g.doc["nodes"].push_back({{"mesh", 0}});
         },
         false},
        {"indices beyond the vertices in two primitives",
         {},
         [](Glb& g) {
             // The count is the first number that is no vertex.
             std::uint32_t beyond = g.doc["accessors"][primitive(g, 3)["attributes"]["POSITION"].get<std::size_t>()]["count"];
             // The later primitive is broken as well, so a thread that meets it first must not
             // decide the message: primitive 3 has to be reported.
             set_corner(g, 7, 4, beyond);
             set_corner(g, 3, 2, beyond + 1);
         },
         true, "mesh 0 primitive 3: index "},
        {"face sizes that do not match, then more faces than triangles",
         {},
         [](Glb& g) {
             // One more size than the triangles allow, in primitive 6. The size raised in
             // primitive 4 is the earlier fault and must win.
             primitive(g, 6)["extras"]["corners"].push_back(3);
             json& sizes = primitive(g, 4)["extras"]["corners"];
             sizes[0] = sizes[0].get<int>() + 1;
         },
         true, "mesh 0 primitive 4: extras.corners"},
        {"a coordinate beyond 32 bits, then texture coordinates of no word",
         {},
         [](Glb& g) {
             // A texture fault at primitive 20 or later must give way to the position fault in
             // primitive 12, although the two come from different checks.
             set_first_vertex(g, textured_from(g, 20), 0, 0.5f, true);
             set_first_vertex(g, 12, 1, 1e30f);
         },
         true, "mesh 0 primitive 12: vertex "},
        {"a coordinate that is not a number in the last primitive",
         {},
         [](Glb& g) { set_first_vertex(g, primitives(g) - 1, 2, std::nanf("")); },
         true, ": z nan is beyond the 32-bit values"},
        {"every coordinate beyond 32 bits", {"--scale", "1e15"}, [](Glb&) {}, true, "mesh 0 primitive 0: vertex "},
        {"materials matched by colour, then an index beyond",
         {},
         [](Glb& g) {
             // The renamed primitives 1 and 30 lie on either side of the fault in 15, so comparing
             // the output also checks which material lines a failing import still writes.
             rename_material(g, 1, "Rust");
             rename_material(g, 30, "Paint");
             // The largest 16-bit value, so it can be stored whether the indices have 2 or 4
             // bytes.
             set_corner(g, 15, 0, 0xFFFF);
         },
         true, "Material \"Rust\": colour "},
        {"materials matched by colour, then a rotated placement",
         {},
         [](Glb& g) {
             rename_material(g, 5, "Rust");
             g.doc["nodes"][0]["children"].push_back(g.doc["nodes"].size());
             // This fault is in a node and not in the mesh, whose faces are all sound.
             g.doc["nodes"].push_back({{"name", "TREE"}, {"rotation", {0, 1, 0, 0}}, {"extras", {{"orientation", {0, 0, 0}}}}});
         },
         true, "(a placement) is rotated"},
    };
    return all;
}

// Each shape of generated file on its own, so that the two run side by side.
class MeshimportGltfThreads : public testing::TestWithParam<const char*> {};

TEST_P(MeshimportGltfThreads, ManyThreadsGiveWhatOneGives) {
    const std::string shape = GetParam();
    testsupport::ScratchDir dir;
    std::vector<std::string> args;
    if (shape == "hard") args.push_back("--hard");
    args.insert(args.end(), {dir.file("gen.3do"), "1", "10"});
    ASSERT_EQ(testsupport::run_program(genobj, args).status, 0);
    objfile::StringSink out, err;
    ASSERT_EQ(meshconv::run({"meshconv", "-o", dir.file("gen.glb"), dir.file("gen.3do")}, out, err), 0) << err.text;
    const Glb exported = read_glb(dir.file("gen.glb"));
    // The cases name primitives up to number 30 and look for a textured one from 20 on, so a small
    // mesh would put them out of range.
    ASSERT_GT(primitives(exported), 40u);
    for (const Case& c : cases()) {
        std::string what = shape + ", " + c.name;
        // Each case starts from a fresh copy, so that changes do not add up.
        Glb glb = exported;
        c.change(glb);
        write_glb(dir.file("model.glb"), glb);
        // The one-thread run is the reference. It is checked against the case first, because runs
        // that agree on a wrong result would otherwise pass.
        Outcome one = import(dir, c.options, 1);
        EXPECT_EQ(one.status, c.fails ? 3 : 0) << what << ": " << one.err;
        // The two texts are joined because the part looked for is a material line in some cases
        // and an error message in others.
        EXPECT_NE((one.out + one.err).find(c.shows), std::string::npos) << what << ": " << one.out << one.err;
        for (unsigned threads : {2u, 5u}) {
            Outcome many = import(dir, c.options, threads);
            EXPECT_EQ(many.status, one.status) << what << " on " << threads << " threads";
            EXPECT_EQ(many.err, one.err) << what << " on " << threads << " threads";
            EXPECT_EQ(many.out, one.out) << what << " on " << threads << " threads";
            // Compared inside EXPECT_TRUE, so that a failure does not print two whole object
            // files.
            EXPECT_TRUE(many.file == one.file) << what << " on " << threads << " threads: the object files differ";
        }
        // A file left from this case would look like the output of a failing import in the next
        // one.
        std::filesystem::remove(dir.file("out-1.3do"));
        std::filesystem::remove(dir.file("out-2.3do"));
        std::filesystem::remove(dir.file("out-5.3do"));
    }
}

// Only "hard" adds an option for the generator; "friendly" runs it with its defaults.
INSTANTIATE_TEST_SUITE_P(Shapes, MeshimportGltfThreads, testing::Values("friendly", "hard"),
                         [](const testing::TestParamInfo<const char*>& shape) { return std::string(shape.param); });

}  // namespace
