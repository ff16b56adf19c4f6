// The real program in a process of its own: its working directory, several
// conversions at once, the system refusing files or disk space, and signals
// that end it half-way through; with a file system that can make files
// without a name (as here) and one that cannot.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "meshconv/converter.hpp"
#include "objfile/version.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using objbuild::ObjBuilder;
namespace fs = std::filesystem;

namespace {

const std::string program = MESHTOOLS_BINARY_DIR "/meshconv/meshconv";
const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";
const std::string abort_line = "Abnormal program termination\n";

struct Limits {
    std::optional<std::uint64_t> open_files;
    std::optional<std::uint64_t> file_size;  // bytes
    bool without_unnamed_files = false;  // see `refuse_unnamed_files`
};

using testsupport::Outcome;
using testsupport::read_text;

#ifndef _WIN32
#if defined(__x86_64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t native_arch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t native_arch = 0;
#endif

// Run in the child: from now on the system answers every open of a file
// without a name (O_TMPFILE) as a file system that cannot make one does,
// with EOPNOTSUPP. No file system of that kind can be mounted here (tmpfs,
// ramfs, ext4, xfs and btrfs all make such files), so a seccomp filter
// gives the program the answer it would get on one. False when the filter
// cannot be installed.
bool refuse_unnamed_files() {
    if (native_arch == 0) return false;
    constexpr std::uint32_t unnamed_flag = O_TMPFILE & ~O_DIRECTORY;
    auto low_word_of_arg = [](int i) {
        return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<std::size_t>(i));
    };
    const std::uint32_t allow = SECCOMP_RET_ALLOW, refuse = SECCOMP_RET_ERRNO | EOPNOTSUPP;
    std::vector<sock_filter> code = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, allow),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // openat(dir, path, flags, mode)
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of_arg(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
#ifdef __NR_open
        // open(path, flags, mode); the number is still loaded when openat did not match
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low_word_of_arg(1)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
#endif
        BPF_STMT(BPF_RET | BPF_K, allow),
    };
    sock_fprog program_of_filter{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_of_filter) == 0;
}

// Whether `refuse_unnamed_files` works here: tried in a child of its own.
bool can_refuse_unnamed_files() {
    pid_t pid = fork();
    if (pid == 0) {
        if (!refuse_unnamed_files()) _exit(1);
        int fd = ::open(".", O_TMPFILE | O_RDWR, 0600);
        _exit(fd < 0 && errno == EOPNOTSUPP ? 0 : 2);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif

// `meshconv args...` started in `cwd`, under `limits`, with every signal's
// action as a shell gives a command it runs in the foreground (SIGXFSZ
// left to end the program, say).
testsupport::Launch in_dir(const fs::path& cwd, Limits limits = {}) {
    testsupport::Launch how;
    how.cwd = cwd.string();
#ifdef _WIN32
    static_cast<void>(limits);  // no such limits there; the tests that set them skip
#else
    how.before_exec = [limits] {
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ}) signal(s, SIG_DFL);
        if (limits.open_files) {
            rlimit r{*limits.open_files, *limits.open_files};
            setrlimit(RLIMIT_NOFILE, &r);
        }
        if (limits.file_size) {
            rlimit r{*limits.file_size, *limits.file_size};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (limits.without_unnamed_files && !refuse_unnamed_files()) _exit(125);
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

// The command line as users of other tools expect it: -h and -V, options
// after the file, "--" before a file that looks like an option, --help over
// anything else, and --scene alone for a glb.
TEST(MeshconvProgram, CommandLineConvention) {
    const std::string help_start = "Usage: meshconv [-o OUTPUT] [--format 3dv|obj|glb] [--scene] FILE\n";
    const std::string version = std::string("meshconv (meshtools) ") + objfile::meshtools_version + "\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;  // the start of standard output
        std::string err;
        std::set<std::string> made;
    };
    const Row rows[] = {
        {{"-h"}, 0, help_start, "", {}},
        {{"-V"}, 0, version, "", {}},
        {{"--version", "-h"}, 0, help_start, "", {}},
        {{"--bogus", "--format", "stl", "car.3do", "car.3do", "--help"}, 0, help_start, "", {}},
        {{"car.3do", "-x", "-V"}, 0, version, "", {}},
        {{"--", "-h"}, 0, "", "", {"OBJECT.3DV"}},  // the file -h, whose name holds no '.'
        {{"--", "car.3do", "--scene"}, 3, "", "meshconv objefile.3do\n" + abort_line, {}},
        {{"--"}, 3, "", "Couldn't open 3do file\n" + abort_line, {}},  // one argument: the file
        {{"car.3do", "--format", "obj"}, 0, "", "", {"car.obj", "car.mtl"}},
        {{"--scene", "car.3do"}, 0, "", "", {"car.glb"}},
        {{"car.3do", "--scene", "-o", "scene"}, 0, "", "", {"scene"}},
        {{"--scene", "-o", "-", "car.3do"}, 0, "glTF", "", {}},
        {{"-o", "--help", "car.3do"}, 0, "", "", {"--help"}},  // an option's value, whatever it looks like
    };
    for (const Row& row : rows) {
        testsupport::ScratchDir dir;
        polygons(20, 4, 1).write(dir.file("car.3do"));
        polygons(20, 4, 2).write(dir.file("-h"));
        Outcome r = run_in(dir.path(), row.args);
        std::string what = row.args[0] + " ... (" + std::to_string(row.args.size()) + ")";
        EXPECT_EQ(r.status, row.status) << what << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, row.out.size()), row.out) << what;
        if (row.out.empty()) {
            EXPECT_EQ(r.out, "") << what;
        }
        EXPECT_EQ(r.err, row.err) << what;
        std::set<std::string> names = row.made;
        names.insert({"car.3do", "-h"});
        EXPECT_EQ(names_in(dir.path()), names) << what;
    }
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
    Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = 4, .file_size = {}, .without_unnamed_files = false});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Couldn't create 3DV.TXT\n" + abort_line);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"car.3do"});

    EXPECT_EQ(run_in(dir.path(), {"car.3do"}, {.open_files = 5, .file_size = {}, .without_unnamed_files = false}).status, 0);
    EXPECT_EQ(read_text(dir.file("car.3DV")), expected_3dv(car));
}

// Files may not grow beyond a limit, as on a full disk: the program is not
// killed by SIGXFSZ but ends with the message of the first write that
// fails, which names the part of the file it was for, and leaves nothing.
// 10000 faces of three corners give a vertex block of 840 kB, which fills
// its buffer once during the pass, a colour block of 280 kB, which does so
// too, and a 3DV file of 1.3 MB whose last write is its closing line.
void check_output_that_cannot_be_written(bool without_unnamed_files) {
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
        Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = {}, .file_size = limit, .without_unnamed_files = without_unnamed_files});
        EXPECT_EQ(o.signal, 0) << limit;
        EXPECT_EQ(o.status, 3) << limit;
        EXPECT_EQ(o.err, message + abort_line) << limit;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", "car.3DV"})) << limit;
        EXPECT_EQ(read_text(dir.file("car.3DV")), "old");
    }
    testsupport::ScratchDir dir;
    car.write(dir.file("car.3do"));
    Outcome o = run_in(dir.path(), {"car.3do"}, {.open_files = {}, .file_size = text.size(), .without_unnamed_files = without_unnamed_files});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_text(dir.file("car.3DV")) == text);
}

TEST(MeshconvProgram, OutputThatCannotBeWritten) {
    SKIP_ON_WINDOWS("a limit on the file size is set with setrlimit");
    check_output_that_cannot_be_written(false);
}

// The exports on a disk that fills: the write that fails names its file,
// and neither the file nor an old one of its name is harmed or left behind.
// 20000 faces give an OBJ file of about 1 MB and a glb file of 0.5 MB.
TEST(MeshconvProgram, ExportsThatCannotBeWritten) {
    SKIP_ON_WINDOWS("a limit on the file size is set with setrlimit");
    ObjBuilder car = polygons(20000, 4, 1);
    const struct {
        const char* format;
        const char* output;
        std::uint64_t limit;
    } cases[] = {{"obj", "car.obj", 200000}, {"glb", "car.glb", 100000}, {"glb", "car.glb", 600}};
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        car.write(dir.file("car.3do"));
        objbuild::write_file(dir.file(c.output), {'o', 'l', 'd'});
        Outcome o = run_in(dir.path(), {"--format", c.format, "car.3do"}, {.open_files = {}, .file_size = c.limit, .without_unnamed_files = false});
        EXPECT_EQ(o.status, 3) << c.format << " " << c.limit;
        EXPECT_EQ(o.err, std::string("Couldn't write ") + c.output + "\n" + abort_line) << c.limit;
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", c.output})) << c.limit;
        EXPECT_EQ(read_text(dir.file(c.output)), "old");
        Outcome ok = run_in(dir.path(), {"--format", c.format, "car.3do"});
        EXPECT_EQ(ok.status, 0) << ok.err;
    }
}

// A glb of many small primitives is put together past its own end where
// the file may grow so far, and written directly where it may not: the
// same glb either way.
TEST(MeshconvProgram, AGlbIsPutTogetherPastItsEndOnlyWhereTheFileMayGrowSoFar) {
    SKIP_ON_WINDOWS("a limit on the file size is set with setrlimit");
    testsupport::ScratchDir dir;
    polygons(20000, 4, 1).write(dir.file("car.3do"));
    ASSERT_EQ(run_in(dir.path(), {"--format", "glb", "car.3do"}).status, 0);
    const std::string glb = read_text(dir.file("car.glb"));
    for (std::uint64_t limit : {glb.size(), 4 * glb.size()}) {
        SCOPED_TRACE("files of at most " + std::to_string(limit) + " bytes");
        objbuild::write_file(dir.file("car.glb"), {'o', 'l', 'd'});
        Outcome o = run_in(dir.path(), {"--format", "glb", "car.3do"},
                           {.open_files = {}, .file_size = limit, .without_unnamed_files = false});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", "car.glb"}));
        EXPECT_TRUE(read_text(dir.file("car.glb")) == glb);
    }
}

// Signals, seccomp filters and /proc: tests of POSIX systems (Linux) only.
#ifndef _WIN32

TEST(MeshconvProgram, OutputThatCannotBeWrittenWithoutUnnamedFiles) {
    if (!can_refuse_unnamed_files()) GTEST_SKIP() << "no seccomp filter can be installed here";
    check_output_that_cannot_be_written(true);
}

// --- signals half-way through ---------------------------------------------------

// The bytes that the process `pid` has handed to write calls so far.
std::int64_t bytes_written_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return -1;
}

bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z";
}

// Waits until the program `pid` has written `bytes` and has a file open in
// `dir` other than `input`, and gives that file's path as the system shows
// it (with " (deleted)" after a file without a name); empty when the
// program ends first, or after a minute.
std::string file_being_written(pid_t pid, const fs::path& dir, const std::string& input, std::int64_t bytes) {
    const std::string prefix = fs::canonical(dir).string() + "/";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until && !has_ended(pid)) {
        if (bytes_written_by(pid) >= bytes) {
            std::error_code ec;
            for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
                std::string target = fs::read_symlink(it->path(), ec).string();
                if (!ec && target.starts_with(prefix) && target != prefix + input) return target;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

struct Ending {
    int signal;
    std::string line;  // the program's last words before the abort line; none after SIGKILL
};

// Conversions of a big object file ended half-way by each of `endings`,
// with an old 3DV file in place: it stays as it was, and nothing else is
// left. Without a name the file being written is not even seen meanwhile;
// a named temporary file is removed by the signal.
void check_endings_half_way(const std::vector<Ending>& endings, bool without_unnamed_files) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::run_program(genobj, {dir.file("big.3do"), "60"}).status, 0);
    const std::set<std::string> before{"big.3do", "big.3DV"};
    for (const Ending& e : endings) {
        SCOPED_TRACE(strsignal(e.signal));
        objbuild::write_file(dir.file("big.3DV"), {'o', 'l', 'd'});
        testsupport::Program conversion(program, {"big.3do"},
                                        in_dir(dir.path(), {.open_files = {}, .file_size = {}, .without_unnamed_files = without_unnamed_files}));
        std::string output = file_being_written(conversion.pid(), dir.path(), "big.3do", 4 << 20);
        ASSERT_FALSE(output.empty()) << "the conversion did not get under way";
        if (without_unnamed_files) {
            std::string temp_name = fs::path(output).filename().string();
            EXPECT_TRUE(temp_name.starts_with(".meshconv-")) << output;
            EXPECT_EQ(names_in(dir.path()).count(temp_name), 1u) << output;
        } else {
            EXPECT_TRUE(output.ends_with(" (deleted)")) << output;
            EXPECT_EQ(names_in(dir.path()), before);
        }
        kill(conversion.pid(), e.signal);
        Outcome o = conversion.wait();
        if (e.signal == SIGKILL) {
            EXPECT_EQ(o.signal, SIGKILL);
        } else {
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.status, 3);
            EXPECT_EQ(o.err, e.line + abort_line);
        }
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(read_text(dir.file("big.3DV")), "old");
    }
}

const std::vector<Ending> handled_endings = {
    {SIGINT, "Interrupted\n"}, {SIGQUIT, "Quit\n"}, {SIGTERM, "Terminated\n"}, {SIGHUP, "Hangup\n"}};

TEST(MeshconvProgram, SignalsHalfWayLeaveNothingBehind) {
    std::vector<Ending> endings = handled_endings;
    endings.push_back({SIGKILL, ""});
    check_endings_half_way(endings, false);
}

// SIGKILL cannot be handled: there a named temporary file stays.
TEST(MeshconvProgram, SignalsHalfWayRemoveTheNamedTemporaryFile) {
    if (!can_refuse_unnamed_files()) GTEST_SKIP() << "no seccomp filter can be installed here";
    check_endings_half_way(handled_endings, true);
}

// Started with SIGHUP ignored, as by nohup, the program goes on when the
// terminal goes away.
TEST(MeshconvProgram, AnIgnoredHangupStaysIgnored) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::run_program(genobj, {dir.file("big.3do"), "20"}).status, 0);
    testsupport::Launch how = in_dir(dir.path());
    how.before_exec = [reset = how.before_exec] {
        reset();
        signal(SIGHUP, SIG_IGN);
    };
    testsupport::Program conversion(program, {"big.3do"}, how);
    ASSERT_FALSE(file_being_written(conversion.pid(), dir.path(), "big.3do", 1 << 20).empty());
    kill(conversion.pid(), SIGHUP);
    Outcome o = conversion.wait();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"big.3do", "big.3DV"}));
}

// --- the two files of an OBJ export -------------------------------------------

// `how` with the library that sends SIGTERM as soon as a name ending in
// ".mtl" is given preloaded into the program.
testsupport::Launch terminated_after_the_mtl(testsupport::Launch how) {
    how.before_exec = [reset = how.before_exec] {
        reset();
        setenv("LD_PRELOAD", MESHTOOLS_SIGNAL_AFTER_MTL, 1);
        // A sanitizer build's runtime would refuse a library loaded before it.
        const char* options = getenv("ASAN_OPTIONS");
        std::string more = std::string(options ? options : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", more.c_str(), 1);
    };
    return how;
}

// The OBJ file and its .mtl, read; "" for one that is missing.
std::pair<std::string, std::string> obj_and_mtl(const fs::path& dir) {
    auto read = [&](const char* name) { return fs::exists(dir / name) ? read_text((dir / name).string()) : ""; };
    return {read("car.obj"), read("car.mtl")};
}

// An ending signal that comes when the .mtl has its name and the .obj not
// yet waits until both have theirs: the two files are new together, never
// a new .mtl beside the old .obj or alone.
TEST(MeshconvProgram, AnEndingSignalBetweenTheObjFilesWaitsForBoth) {
    testsupport::ScratchDir dir;
    ObjBuilder object = polygons(40, 4, 3);
    object.write(dir.file("car.3do"));
    ASSERT_EQ(run_in(dir.path(), {"--format", "obj", "car.3do"}).status, 0);
    const auto exported = obj_and_mtl(dir.path());
    for (bool old_files : {true, false}) {
        SCOPED_TRACE(old_files ? "old files in place" : "no files before");
        fs::remove(dir.file("car.obj"));
        fs::remove(dir.file("car.mtl"));
        if (old_files) {
            objbuild::write_file(dir.file("car.obj"), {'o', 'l', 'd'});
            objbuild::write_file(dir.file("car.mtl"), {'o', 'l', 'd'});
        }
        Outcome o = testsupport::run_program(program, {"--format", "obj", "car.3do"},
                                             terminated_after_the_mtl(in_dir(dir.path())));
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "Terminated\n" + abort_line);
        EXPECT_EQ(obj_and_mtl(dir.path()), exported);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"car.3do", "car.obj", "car.mtl"}));
    }
}

// The .obj cannot take its name after the .mtl took its own (a directory
// came in its place meanwhile): the old .mtl is back, or none when there
// was none, and nothing else is left.
TEST(MeshconvProgram, AnObjFileThatCannotTakeItsNamePutsTheOldMtlBack) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::run_program(genobj, {dir.file("car.3do"), "40"}).status, 0);
    for (bool old_mtl : {true, false}) {
        SCOPED_TRACE(old_mtl ? "an old .mtl" : "no .mtl before");
        fs::remove_all(dir.file("car.obj"));
        fs::remove(dir.file("car.mtl"));
        objbuild::write_file(dir.file("car.obj"), {'o', 'l', 'd'});
        if (old_mtl) objbuild::write_file(dir.file("car.mtl"), {'o', 'l', 'd', ' ', 'm', 't', 'l'});
        testsupport::Program conversion(program, {"--format", "obj", "car.3do"}, in_dir(dir.path()));
        ASSERT_FALSE(file_being_written(conversion.pid(), dir.path(), "car.3do", 1 << 20).empty());
        fs::remove(dir.file("car.obj"));
        fs::create_directory(dir.file("car.obj"));
        objbuild::write_file(dir.file("car.obj/inside"), {'x'});
        Outcome o = conversion.wait();
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "Couldn't create car.obj\n" + abort_line);
        std::set<std::string> expected{"car.3do", "car.obj"};
        if (old_mtl) {
            expected.insert("car.mtl");
            EXPECT_EQ(read_text(dir.file("car.mtl")), "old mtl");
        }
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}

#endif  // _WIN32
