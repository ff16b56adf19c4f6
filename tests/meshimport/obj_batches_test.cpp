// The OBJ import with its faces batched for the entry pass's thread gives
// what it gives face by face on the reading thread: the same file byte for
// byte, the same lines about materials, the same fault.
#include <gtest/gtest.h>

#include <random>

#include "import_support.hpp"
#include "meshimport/obj_import.hpp"
#include "objfile/fatal.hpp"

namespace {

// What an import gave: the file's bytes (none after a fault), the lines
// about materials and the fault's message.
struct Imported {
    std::string file, out, fault;
};

Imported imported(const std::vector<std::string>& args, bool batched) {
    meshimport::Options options = meshimport::parse_options(args);
    objfile::StringSink out, file;
    meshimport::MaterialChooser chooser(options, out);
    meshimport::MeshRecords records;
    Imported result;
    try {
        meshimport::import_obj(options, chooser, records, batched);
        records.file().write(file);
        result.file = file.text;
    } catch (const objfile::Fatal& fault) {
        result.fault = fault.message();
    }
    result.out = out.text;
    return result;
}

// A model of many batches of faces: vertex lines whose values repeat (one
// entry for several lines), textured and untextured corners of one line,
// texture coordinates as halves of words and as fractions for a foreign
// textured material, negative indices, new vertices between the faces,
// and `fault` at face `fault_at`.
std::string model(const std::string& fault, int fault_at) {
    std::mt19937 random(19);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string text = "mtllib m.mtl\n";
    int vertices = 0, halves = 0, fractions = 0;
    std::vector<int> halves_at, fractions_at;  // texcoord numbers by kind
    auto words = [&](std::initializer_list<std::string> line) {
        for (const auto& word : line) {
            text += word;
            text += ' ';
        }
        text += '\n';
    };
    auto add_vertices = [&](int n) {
        for (int i = 0; i < n; ++i, ++vertices)
            words({"v", std::to_string(pick(9) * 0.01), std::to_string(pick(5) * 0.02), "0.5"});
        for (int i = 0; i < n / 2; ++i) {
            words({"vt", std::to_string(pick(40)), std::to_string(pick(6))});
            halves_at.push_back(++halves + fractions);
            words({"vt", std::to_string(pick(100) * 0.01), std::to_string(pick(100) * 0.01)});
            fractions_at.push_back(halves + ++fractions);
        }
    };
    add_vertices(400);
    const char* materials[] = {"colour_5", "tmap_7_colour_12", "bark", "plain", "colour_9.001"};
    int material = 0;  // none before the first usemtl: untextured
    for (int face = 0; face < 10000; ++face) {
        if (face == fault_at) text += fault;
        if (face % 1500 == 1499) add_vertices(60);
        if (pick(3) != 0) {
            material = pick(5);
            words({"usemtl", materials[material]});
        }
        text += "f";
        int corners = 3 + pick(4);
        for (int c = 0; c < corners; ++c) {
            int v = 1 + pick(vertices);
            text += ' ';
            text += std::to_string(pick(8) == 0 ? v - vertices - 1 : v);
            if (pick(4) == 0) continue;
            const auto& kind = material == 2 ? fractions_at : halves_at;
            text += '/';
            text += std::to_string(kind[static_cast<std::size_t>(pick(static_cast<int>(kind.size())))]);
        }
        text += "\n";
    }
    return text;
}

TEST(MeshimportObjBatches, BatchedFacesGiveWhatFaceByFaceGives) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string fault;
    };
    const Case cases[] = {
        {"as exported", {}, ""},
        {"texels of a foreign material", {"--tmap", "3", "--texture-size", "64", "64"}, ""},
        {"a bad texture word late", {}, "vt 0.5 0.25\nusemtl tmap_7_colour_12\nf 1/-1 2/-1 3/-1\n"},
        {"a bad index late", {}, "f 1 2 99999\n"},
    };
    testsupport::ScratchDir dir;
    importtest::write_text(dir.file("m.mtl"),
                           "newmtl colour_5\nKd 0.1 0.2 0.3\nnewmtl tmap_7_colour_12\nKd 0.1 0.2 0.3\n"
                           "newmtl bark\nKd 0.4 0.3 0.1\nmap_Kd bark.png\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("model.obj");
        importtest::write_text(path, model(c.fault, 9000));
        std::vector<std::string> args = {"meshimport", "-o", dir.file("out.3do")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        Imported batched = imported(args, true);
        Imported by_face = imported(args, false);
        EXPECT_EQ(batched.fault, by_face.fault);
        EXPECT_EQ(batched.out, by_face.out);
        EXPECT_TRUE(batched.file == by_face.file) << "the files differ";
        // Each case shows what it is for: a file of many batches, or the fault.
        if (c.fault.empty()) {
            EXPECT_EQ(batched.fault, "");
            EXPECT_GT(batched.file.size(), 200000u);
        } else {
            EXPECT_NE(batched.fault, "");
        }
    }
}

}  // namespace
