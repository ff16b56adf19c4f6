// The exact round trip: an object file exported to OBJ and imported again
// converts into the same 3DV file, byte for byte, for the bundled examples
// and for generated files of each shape.
#include <gtest/gtest.h>

#include "import_support.hpp"
#include "meshconv/converter.hpp"
#include "support/program.hpp"
#include "tools/objbuild.hpp"

namespace {

const std::string examples_dir = MESHTOOLS_SOURCE_DIR "/examples/";
const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

int convert(const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    int status = meshconv::run(args, out, err);
    EXPECT_EQ(status, 0) << err.text;
    return status;
}

// The 3DV file of `object`, and that of its OBJ export imported again.
void expect_same_3dv_after_obj(const testsupport::ScratchDir& dir, const std::string& object) {
    ASSERT_EQ(convert({"meshconv", "-o", dir.file("original.3dv"), object}), 0);
    ASSERT_EQ(convert({"meshconv", "--format", "obj", "-o", dir.file("model.obj"), object}), 0);
    auto r = importtest::run_import({"--force", "-o", dir.file("imported.3do"), dir.file("model.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Material"), std::string::npos) << "every material is named as the export names it";
    importtest::listing(dir.file("imported.3do"));
    ASSERT_EQ(convert({"meshconv", "-o", dir.file("imported.3dv"), dir.file("imported.3do")}), 0);
    bool same = testsupport::read_text(dir.file("original.3dv")) == testsupport::read_text(dir.file("imported.3dv"));
    EXPECT_TRUE(same) << object;
}

TEST(MeshimportRoundTrip, BundledExamplesGiveTheSame3dv) {
    for (const char* name : {"demo", "cube", "track", "tree", "house"}) {
        testsupport::ScratchDir dir;
        expect_same_3dv_after_obj(dir, examples_dir + name + ".3do");
    }
}

TEST(MeshimportRoundTrip, GeneratedFilesOfEachShapeGiveTheSame3dv) {
    for (std::vector<std::string> shape : {std::vector<std::string>{}, {"--hard"}, {"--material-rich"}}) {
        testsupport::ScratchDir dir;
        std::vector<std::string> args = shape;
        args.insert(args.end(), {dir.file("gen.3do"), "2", "20"});
        ASSERT_EQ(testsupport::run_program(genobj, args).status, 0);
        expect_same_3dv_after_obj(dir, dir.file("gen.3do"));
    }
}

// The export writes one `v` line for a vertex entry that textured and
// untextured faces share, the texture coordinates apart: the import makes
// it one entry again, with its texture word, whichever kind of face comes
// first, and so the whole file comes back byte for byte.
TEST(MeshimportRoundTrip, AnEntryOfTexturedAndUntexturedFacesComesBackAsOne) {
    testsupport::ScratchDir dir;
    auto word = [](std::int32_t u, std::int32_t v) { return v * 65536 + u; };
    objbuild::ObjBuilder()
        .vertex(0, 0, 0, word(3, 5))
        .vertex(100000, 0, 0, word(7, 1))
        .vertex(0, 100000, 0)
        .vertex(100000, 100000, 0, word(2, 2))
        .record(1, {5, 2, 0, 20, 40})      // untextured first: entries 0 and 1
        .record(2, {4, 9, 2, 0, 20, 60})   // textured first: entry 3
        .record(1, {5, 2, 60, 40, 20})
        .write(dir.file("original.3do"));
    ASSERT_EQ(convert({"meshconv", "--format", "obj", "-o", dir.file("model.obj"), dir.file("original.3do")}), 0);
    auto r = importtest::run_import({"-o", dir.file("imported.3do"), dir.file("model.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("imported.3do") + ": 4 vertex entries, 3 polygons (1 textured)\n");
    EXPECT_EQ(objbuild::read_file(dir.file("imported.3do")), objbuild::read_file(dir.file("original.3do")));
}

}  // namespace
