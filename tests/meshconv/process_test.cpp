// The real program in a process of its own: its working directory, several
// conversions at once, and the system refusing files or disk space.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "meshconv/converter.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using objbuild::ObjBuilder;
namespace fs = std::filesystem;

namespace {

const std::string program = MESHTOOLS_BINARY_DIR "/meshconv/meshconv";
const std::string abort_line = "Abnormal program termination\n";

struct Limits {
    std::optional<std::uint64_t> open_files;
    std::optional<std::uint64_t> file_size;  // bytes; writes beyond it fail instead of raising SIGXFSZ
};

using testsupport::Outcome;
using testsupport::read_text;

// `meshconv args...` started in `cwd`, under `limits`.
testsupport::Launch in_dir(const fs::path& cwd, Limits limits = {}) {
    testsupport::Launch how;
    how.cwd = cwd.string();
#ifdef _WIN32
    static_cast<void>(limits);  // no such limits there; the tests that set them skip
#else
    how.before_exec = [limits] {
        signal(SIGXFSZ, SIG_IGN);
        if (limits.open_files) {
            rlimit r{*limits.open_files, *limits.open_files};
            setrlimit(RLIMIT_NOFILE, &r);
        }
        if (limits.file_size) {
            rlimit r{*limits.file_size, *limits.file_size};
            setrlimit(RLIMIT_FSIZE, &r);
        }
    };
#endif
    return how;
}

Outcome run_in(const fs::path& cwd, const std::vector<std::string>& args, Limits limits = {}) {
    return testsupport::run_program(program, args, in_dir(cwd, limits));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The 3DV text of `b` as the converter makes it in-process elsewhere.
std::string expected_3dv(const ObjBuilder& b) {
    testsupport::ScratchDir dir;
    b.write(dir.file("ref.3do"));
    objfile::StringSink out, err;
    EXPECT_EQ(meshconv::run({"meshconv", dir.file("ref.3do")}, out, err), 0) << err.text;
    return read_text(dir.file("ref.3DV"));
}

// `faces` polygons of `corners` corners each, over a small vertex table.
ObjBuilder polygons(int faces, int corners, int seed) {
    ObjBuilder b;
    for (int v = 0; v < 64; ++v) b.vertex(seed * 1000 + v * 12345, -v * 777, v * seed);
    for (int f = 0; f < faces; ++f) {
        std::vector<std::int32_t> body{(f + seed) % 256, corners - 1};
        for (int k = 0; k < corners; ++k) body.push_back(20 * ((f + k * seed) % 64));
        b.record(1, body);
    }
    return b;
}

}  // namespace

TEST(MeshconvProgram, LeavesTheWorkingDirectoryAsItWas) {
    testsupport::ScratchDir dir;
#ifdef _WIN32
    const std::set<std::string> bystanders{"3dv.v", "3dv.f", "3dv.c"};  // 3DV.V is 3dv.v there
#else
    const std::set<std::string> bystanders{"3dv.v", "3dv.f", "3dv.c", "3DV.V"};
#endif
    for (const std::string& name : bystanders) objbuild::write_file(dir.file(name), {'m', 'y'});
    ObjBuilder car = polygons(3000, 5, 3);
    car.write(dir.file("car.3do"));
    Outcome ok = run_in(dir.path(), {"car.3do"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");
    EXPECT_EQ(read_text(dir.file("car.3DV")), expected_3dv(car));

    objbuild::write_file(dir.file("bad.3do"), ObjBuilder().record(3, {0, 0, 0}).record(14).bytes());
    Outcome bad = run_in(dir.path(), {"bad.3do"});
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Unknown type 14\n" + abort_line);

    Outcome usage = run_in(dir.path(), {});
    EXPECT_EQ(usage.status, 3);
    EXPECT_EQ(usage.err, "meshconv objefile.3do\n" + abort_line);

    std::set<std::string> names = bystanders;
    names.insert({"car.3do", "car.3DV", "bad.3do"});
    EXPECT_EQ(names_in(dir.path()), names);
    for (const std::string& name : bystanders) EXPECT_EQ(read_text(dir.file(name)), "my");
}

TEST(MeshconvProgram, TwoConversionsAtOnceInOneDirectory) {
    testsupport::ScratchDir dir;
    ObjBuilder first = polygons(50000, 6, 1);
    ObjBuilder second = polygons(40000, 4, 2);
    first.write(dir.file("first.3do"));
    second.write(dir.file("second.3do"));
    testsupport::Program a(program, {"first.3do"}, in_dir(dir.path()));
    testsupport::Program b(program, {"second.3do"}, in_dir(dir.path()));
    Outcome oa = a.wait(), ob = b.wait();
    EXPECT_EQ(oa.status, 0) << oa.err;
    EXPECT_EQ(ob.status, 0) << ob.err;
    EXPECT_TRUE(read_text(dir.file("first.3DV")) == expected_3dv(first));
    EXPECT_TRUE(read_text(dir.file("second.3DV")) == expected_3dv(second));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"first.3do", "first.3DV", "second.3do", "second.3DV"}));
}

// With only so many files open at once, the file that cannot be created
// names itself. Descriptors 0 to 2 are taken, the object file takes the
// next one, then comes the output file, and nothing else is opened. (With
// no descriptor at all the program itself could not be loaded.)
TEST(MeshconvProgram, FilesThatCannotBeOpenedOrCreated) {
    SKIP_ON_WINDOWS("a limit on open files is set with setrlimit");
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs spare descriptors of its own";
#endif
    testsupport::ScratchDir dir;
    ObjBuilder car = polygons(10, 3, 1);
    car.write(dir.file("car.3do"));
    Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = 4, .file_size = {}});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Couldn't create 3DV.TXT\n" + abort_line);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"car.3do"});

    EXPECT_EQ(run_in(dir.path(), {"car.3do"}, {.open_files = 5, .file_size = {}}).status, 0);
    EXPECT_EQ(read_text(dir.file("car.3DV")), expected_3dv(car));
}

// Files may not grow beyond a limit, as on a full disk. 10000 faces of three
// corners give a vertex block of 840 kB, which fills its buffer once during
// the pass, a colour block of 280 kB, which does so too, and a 3DV file of
// 1.3 MB whose last write is its closing line. The first write that fails
// names the part of the file it was for.
TEST(MeshconvProgram, OutputThatCannotBeWritten) {
    SKIP_ON_WINDOWS("a limit on the file size is set with setrlimit");
    ObjBuilder car = polygons(10000, 3, 1);
    std::string text = expected_3dv(car);
    auto start_of = [&](const char* opener) { return static_cast<std::uint64_t>(text.find(opener)); };
    const std::pair<std::uint64_t, const char*> cases[] = {
        {100000, "Couldn't write 3DV.V\n"},
        {start_of("face_colors {") + 1000, "Couldn't write 3DV.C\n"},
        {text.size() - 1, "Couldn't write 3DV.TXT\n"},
    };
    for (auto [limit, message] : cases) {
        testsupport::ScratchDir dir;
        car.write(dir.file("car.3do"));
        objbuild::write_file(dir.file("car.3DV"), {'o', 'l', 'd'});
        Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = {}, .file_size = limit});
        EXPECT_EQ(o.status, 3) << limit;
        EXPECT_EQ(o.err, message + abort_line) << limit;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", "car.3DV"})) << limit;
        EXPECT_EQ(read_text(dir.file("car.3DV")), "old");
    }
    testsupport::ScratchDir dir;
    car.write(dir.file("car.3do"));
    Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = {}, .file_size = text.size()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_text(dir.file("car.3DV")) == text);
}

// The exports on a disk that fills: the write that fails names its file,
// and neither the file nor an old one of its name is harmed or left behind.
// 20000 faces give an OBJ file of about 1 MB and a glb file of 0.5 MB.
TEST(MeshconvProgram, ExportsThatCannotBeWritten) {
    ObjBuilder car = polygons(20000, 4, 1);
    const struct {
        const char* format;
        const char* output;
        rlim_t limit;
    } cases[] = {{"obj", "car.obj", 200000}, {"glb", "car.glb", 100000}, {"glb", "car.glb", 600}};
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        car.write(dir.file("car.3do"));
        objbuild::write_file(dir.file(c.output), {'o', 'l', 'd'});
        Outcome o = run_in(dir.path(), {"--format", c.format, "car.3do"}, {.open_files = {}, .file_size = c.limit});
        EXPECT_EQ(o.status, 3) << c.format << " " << c.limit;
        EXPECT_EQ(o.err, std::string("Couldn't write ") + c.output + "\n" + abort_line) << c.limit;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", c.output})) << c.limit;
        EXPECT_EQ(read_text(dir.file(c.output)), "old");
        Outcome ok = run_in(dir.path(), {"--format", c.format, "car.3do"});
        EXPECT_EQ(ok.status, 0) << ok.err;
    }
}
