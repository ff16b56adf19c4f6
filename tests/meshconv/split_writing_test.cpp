// The 3DV file written in parts, by several threads or one after another,
// is byte for byte the one written whole, on files of both generated shapes
// and on one whose records are cut at the end.
#include "meshconv/converter.hpp"

#include <gtest/gtest.h>

#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

struct Conversion {
    int status;
    std::string err;
    std::vector<std::uint8_t> text;
};

Conversion convert_split(testsupport::ScratchDir& dir, const std::vector<std::uint8_t>& object,
                         const meshconv::WriteSplit& split) {
    objbuild::write_file(dir.file("in.3do"), object);
    std::remove(dir.file("in.3DV").c_str());
    objfile::StringSink out, err;
    int status = meshconv::run({"meshconv", dir.file("in.3do")}, out, err, split);
    Conversion c{status, err.text, {}};
    if (status == 0) c.text = objbuild::read_file(dir.file("in.3DV"));
    return c;
}

void expect_same_in_every_split(const std::vector<std::uint8_t>& object) {
    testsupport::ScratchDir dir;
    Conversion whole = convert_split(dir, object, {1, 0});
    const meshconv::WriteSplit splits[] = {{3, 64 * 1024}, {2, 4096}, {3, 100}, {1, 8192}, {8, 1}};
    for (const auto& split : splits) {
        Conversion parts = convert_split(dir, object, split);
        EXPECT_EQ(parts.status, whole.status) << split.threads << " threads, stride " << split.stride;
        EXPECT_EQ(parts.err, whole.err) << split.threads << " threads, stride " << split.stride;
        EXPECT_TRUE(parts.text == whole.text) << split.threads << " threads, stride " << split.stride;
    }
}

std::vector<std::uint8_t> generated(const std::vector<std::string>& args) {
    testsupport::ScratchDir dir;
    std::vector<std::string> all = args;
    all.insert(all.end() - 1, dir.file("gen.3do"));
    auto o = testsupport::run_program(genobj, all);
    EXPECT_EQ(o.status, 0) << o.err;
    return objbuild::read_file(dir.file("gen.3do"));
}

TEST(SplitWriting, GivesTheFileWrittenWhole) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"2"}, {"--hard", "2"}, {"--hard", "--seed", "5", "1"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::uint8_t> object = generated(args);
        ASSERT_GT(object.size(), 1000000u);
        expect_same_in_every_split(object);
        // Cut inside the last records: the same failure, whoever meets it.
        object.erase(object.end() - 3, object.end());
        expect_same_in_every_split(object);
    }
}

}  // namespace
