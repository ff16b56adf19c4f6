// The exact round trip: an object file exported to OBJ and imported again
// converts into the same 3DV file, byte for byte, for the bundled examples
// and for generated files of each shape.
#include <gtest/gtest.h>

#include "import_support.hpp"
#include "meshconv/converter.hpp"
#include "support/program.hpp"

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

}  // namespace
