// Output that cannot be written ends with a clear message and exit status
// 3, never 0: a listing to a full device, and a 3DV file on a full file
// system, after which nothing of the conversion is left behind.
#include <csignal>
#include <filesystem>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "hardening/bad_inputs.hpp"
#include "hardening/programs.hpp"
#include "support/platform.hpp"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using objbuild::ObjBuilder;
using objbuild::read_file;
using objbuild::write_file;

// `records` records of type 12: a listing of about 24 bytes each.
Bytes many_records(int records) {
    ObjBuilder b;
    for (int i = 0; i < records; ++i) b.record(12, {i, 2, 3, 4});
    return b.bytes();
}

// A polygon of `corners` corners over one vertex: 28 bytes of vertex line
// for every 4 bytes of file.
Bytes many_corners(int corners) {
    ObjBuilder b;
    b.vertex(150000, 250000, -100000);
    std::vector<std::int32_t> body{5, corners - 1};
    body.resize(static_cast<std::size_t>(corners) + 2, 0);
    b.record(1, body);
    return b.bytes();
}

TEST(UnwritableOutput, ListingToAFullDevice) {
    SKIP_ON_WINDOWS("there is no /dev/full");
    // One listing fits the output buffer and fails when it is flushed at
    // the end; the other (over 1 MiB) fails while the walk goes on.
    for (int records : {3, 60000}) {
        SCOPED_TRACE(records);
        testsupport::ScratchDir dir;
        write_file(dir.file("big.3do"), many_records(records));
        testsupport::Launch to_full;
        to_full.cwd = dir.path().string();
        to_full.out_path = "/dev/full";
        auto o = testsupport::run_program(program("meshlist"), {"big.3do"}, to_full);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, abnormal("Couldn't write the listing\n"));
    }
}

// Output redirected to a file that may not grow beyond a limit, as a shell
// sets one with `ulimit -f`: each program ends with its write-error message
// instead of being killed by SIGXFSZ, and the track stays as it was.
TEST(UnwritableOutput, OutputBeyondTheFileSizeLimit) {
    SKIP_ON_WINDOWS("a limit on the file size is set with setrlimit");
    testsupport::ScratchDir dir;
    write_file(dir.file("big.3do"), many_records(60000));
    ObjBuilder track;
    track.tdo("TREE");
    for (int i = 0; i < 2000; ++i) track.record(15, {i, 0, 0, 0, 0, 0, -1});  // -1 selects TREE
    write_file(dir.file("track.3do"), track.bytes());
    const Bytes track_before = read_file(dir.file("track.3do"));
    write_file(dir.file("small.3do"), many_records(10));
    // A small output is written when the program ends, a large one while
    // the program goes on.
    const struct {
        const char* tool;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"meshlist", {"small.3do"}, "Couldn't write the listing\n"},
        {"meshlist", {"big.3do"}, "Couldn't write the listing\n"},
        {"meshlist", {"--json", "small.3do"}, "Couldn't write the listing\n"},
        {"meshlist", {"--json", "big.3do"}, "Couldn't write the listing\n"},
        {"meshplace", {"--list", "track"}, "Couldn't write to standard output\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
        testsupport::Launch limited;
        limited.cwd = dir.path().string();
        limited.out_path = dir.file("out.txt");
#ifndef _WIN32
        limited.before_exec = [] {
            signal(SIGXFSZ, SIG_DFL);
            rlimit r{120, 120};  // room for the message on standard error
            setrlimit(RLIMIT_FSIZE, &r);
        };
#endif
        auto o = testsupport::run_program(program(c.tool), c.args, limited);
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, abnormal(c.message));
    }
    EXPECT_EQ(read_file(dir.file("track.3do")), track_before);
}

TEST(UnwritableOutput, ConversionOnAFullFileSystem) {
    SKIP_ON_WINDOWS("a test cannot mount a small file system of its own");
    testsupport::ScratchDir dir;
    SmallFileSystem fsys(dir.path().string(), "64k");
    if (!fsys.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    // 12 KiB of object file give about 84 KiB of vertex lines.
    Bytes object = many_corners(3000);
    write_file(dir.file("mesh.3do"), object);
    testsupport::Launch how;
    how.cwd = dir.path().string();
    auto o = testsupport::run_program(program("meshconv"), {"mesh.3do"}, how);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, abnormal("Couldn't write 3DV.V\n"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"mesh.3do"});
    EXPECT_EQ(read_file(dir.file("mesh.3do")), object);
}

// A glb of many small primitives, 256 materials over 64 vertices, on a
// file system with room for the glb but not for sorting its pieces past
// its end: it is written directly there, the same glb as elsewhere.
TEST(UnwritableOutput, AGlbThatFitsAFileSystemIsWrittenThere) {
    SKIP_ON_WINDOWS("a test cannot mount a small file system of its own");
    ObjBuilder b;
    for (int v = 0; v < 64; ++v) b.vertex(1000 + v * 12345, -v * 777, v);
    for (int f = 0; f < 20000; ++f) b.record(1, {f % 256, 3, 20 * (f % 64), 20 * ((f + 1) % 64), 20 * ((f + 2) % 64), 20 * ((f + 3) % 64)});
    testsupport::ScratchDir elsewhere;
    write_file(elsewhere.file("car.3do"), b.bytes());
    testsupport::Launch there;
    there.cwd = elsewhere.path().string();
    ASSERT_EQ(testsupport::run_program(program("meshconv"), {"--format", "glb", "car.3do"}, there).status, 0);
    const Bytes glb = read_file(elsewhere.file("car.glb"));

    testsupport::ScratchDir dir;
    // Room for the object file and the glb, each in pages of 4 KiB, and 8 KiB more.
    std::string size = std::to_string((b.bytes().size() / 4096 + glb.size() / 4096 + 4) * 4);
    SmallFileSystem fsys(dir.path().string(), (size + "k").c_str());
    if (!fsys.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    write_file(dir.file("car.3do"), b.bytes());
    there.cwd = dir.path().string();
    auto o = testsupport::run_program(program("meshconv"), {"--format", "glb", "car.3do"}, there);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(read_file(dir.file("car.glb")) == glb);
}

}  // namespace
}  // namespace hardening
