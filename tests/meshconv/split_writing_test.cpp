// The 3DV file and the OBJ file written in parts, by several threads or one
// after another, are byte for byte the ones written whole, on files of both
// generated shapes and on one whose records are cut at the end.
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
    std::vector<std::vector<std::uint8_t>> files;
};

// A format's option and the files its conversion of in.3do writes.
struct Output {
    std::string format;
    std::vector<std::string> files;
};
const Output outputs[] = {{"3dv", {"in.3DV"}}, {"obj", {"in.obj", "in.mtl"}}};

Conversion convert_split(testsupport::ScratchDir& dir, const std::vector<std::uint8_t>& object, const Output& output,
                         const meshconv::WriteSplit& split) {
    objbuild::write_file(dir.file("in.3do"), object);
    for (const std::string& name : output.files) std::remove(dir.file(name).c_str());
    objfile::StringSink out, err;
    int status = meshconv::run({"meshconv", "--format", output.format, dir.file("in.3do")}, out, err, split);
    Conversion c{status, err.text, {}};
    if (status == 0)
        for (const std::string& name : output.files) c.files.push_back(objbuild::read_file(dir.file(name)));
    return c;
}

// The conversion written whole ends with `status`, written in parts the same.
void expect_same_in_every_split(const std::vector<std::uint8_t>& object, int status) {
    testsupport::ScratchDir dir;
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.format);
        Conversion whole = convert_split(dir, object, output, {1, 0});
        EXPECT_EQ(whole.status, status) << whole.err;
        const meshconv::WriteSplit splits[] = {{3, 64 * 1024}, {2, 4096}, {3, 100}, {1, 8192}, {8, 1}};
        for (const auto& split : splits) {
            Conversion parts = convert_split(dir, object, output, split);
            EXPECT_EQ(parts.status, whole.status) << split.threads << " threads, stride " << split.stride;
            EXPECT_EQ(parts.err, whole.err) << split.threads << " threads, stride " << split.stride;
            EXPECT_TRUE(parts.files == whole.files) << split.threads << " threads, stride " << split.stride;
        }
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
        expect_same_in_every_split(object, 0);
        // Cut inside the last records: the same failure, whoever meets it.
        object.erase(object.end() - 3, object.end());
        expect_same_in_every_split(object, 3);
    }
}

// Faces of up to 100 corners that repeat entries, of both kinds on the same
// entries, corners named beyond the vertex table and faces left out: the
// parts of the second walk number their vertices as the whole walk did.
TEST(SplitWriting, FacesThatRepeatEntriesAndGoBeyondTheTable) {
    objbuild::ObjBuilder b;
    constexpr std::int32_t entries = 200;
    for (std::int32_t k = 0; k < entries; ++k) b.vertex(k * 1000 - 3, k * 7, -k * 150001, k * 65537);
    std::uint32_t seed = 7;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::int32_t>((seed >> 8) % n);
    };
    const std::int32_t corner_counts[] = {3, 4, 33, 40, 100};
    const std::int32_t tmaps[] = {7, -3, 2147483647, -2147483647 - 1};
    for (int face = 0; face < 3000; ++face) {
        std::int32_t corners = corner_counts[next(5)];
        std::vector<std::int32_t> offsets;
        for (std::int32_t c = 0; c < corners; ++c) offsets.push_back(20 * next(entries));
        // Into the record stream, past the table.
        if (next(10) == 0) offsets[0] = 20 * entries + 4 * next(40);
        std::vector<std::int32_t> values;
        bool textured = next(2) == 0;
        if (textured) values.push_back(tmaps[next(4)]);
        values.push_back(next(6));
        values.push_back(corners - 1);
        values.insert(values.end(), offsets.begin(), offsets.end());
        b.record(textured ? 2 : 1, values);
        if (next(20) == 0) b.record(1, {1, 1, 0, 20});  // two corners: left out
    }
    std::vector<std::uint8_t> object = b.bytes();
    ASSERT_GT(object.size(), 100000u);
    expect_same_in_every_split(object, 0);
}

}  // namespace
