// The converter's outputs into what is not a regular file: a device (made
// with mknod in the scratch folder, never the system's), a FIFO, a terminal,
// standard output, also through a link. They are written into and never
// replaced; a socket, and for OBJ anything but a regular file, is refused;
// a link to a regular file is replaced itself; an object file never is.
#include <filesystem>
#include <map>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <functional>

#include <gtest/gtest.h>

#include "hardening/bad_inputs.hpp"
#include "hardening/programs.hpp"
#include "support/platform.hpp"

namespace hardening {
namespace {

namespace fs = std::filesystem;
using objbuild::read_file;
using objbuild::write_file;
using testsupport::Launch;

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

testsupport::Outcome convert_in(const testsupport::ScratchDir& dir, const std::vector<std::string>& args,
                                Launch how = {}) {
    how.cwd = dir.path().string();
    return testsupport::run_program(program("meshconv"), args, std::move(how));
}

struct Written {
    std::string output, err;
};

// What `meshconv ARGS... -o out.EXT track.3do` writes into a regular file,
// and its warnings.
Written reference(const std::vector<std::string>& format_args, const std::string& ext) {
    testsupport::ScratchDir dir;
    write_file(dir.file("track.3do"), object_file());
    std::vector<std::string> args = format_args;
    args.insert(args.end(), {"-o", "out." + ext, "track.3do"});
    auto o = convert_in(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    return {text(read_file(dir.file("out." + ext))), o.err};
}

// Every entry under `dir` with what it is: a file's bytes, a link's
// target, a device's numbers, a FIFO or socket as such.
std::map<std::string, std::string> entries(const fs::path& dir) {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().lexically_relative(dir).string();
        auto status = fs::symlink_status(e.path());
        switch (status.type()) {
        case fs::file_type::regular: all[name] = "file " + text(read_file(e.path().string())); break;
        case fs::file_type::symlink: all[name] = "link to " + fs::read_symlink(e.path()).string(); break;
        case fs::file_type::directory: all[name] = "directory"; break;
#ifndef _WIN32
        case fs::file_type::character: {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            all[name] = "device " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
            break;
        }
#endif
        default: all[name] = "other " + std::to_string(static_cast<int>(status.type())); break;
        }
    }
    return all;
}

const std::string glb_on_a_terminal = "Standard output is a terminal: glb output is binary and is not written there\n";
const std::string obj_to_standard_output = "An OBJ file cannot go to standard output: its .mtl file goes beside it\n";

std::string obj_needs_regular_files(const std::string& name) {
    return "An OBJ file and its .mtl file need regular files: " + name + " is not one\n";
}

std::string is_an_object_file(const std::string& name) {
    return "Output file " + name + " is an object file (.3do), which an export never replaces\n";
}

// --- standard output ------------------------------------------------------------

TEST(OutputTargets, DashIsStandardOutput) {
    const struct {
        std::vector<std::string> format;
        std::string ext;
    } cases[] = {{{}, "3DV"}, {{"--format", "3dv"}, "3DV"}, {{"--format", "glb"}, "glb"}, {{"--scene", "--format=glb"}, "glb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        testsupport::ScratchDir dir;
        write_file(dir.file("track.3do"), object_file());
        std::vector<std::string> args = c.format;
        args.insert(args.end(), {"-o", "-", "track.3do"});
        auto o = convert_in(dir, args);
        Written expected = reference(c.format, c.ext);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, expected.err);
        EXPECT_TRUE(o.out == expected.output);
        EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"track.3do", "file " + text(object_file())}}));
    }
}

// --- refusals -------------------------------------------------------------------

struct Refusal {
    std::string name;
    std::function<void(const testsupport::ScratchDir&)> make;  // sets up the directory
    std::vector<std::string> args;
    std::string message;
};

std::vector<Refusal> refusals() {
    auto nothing = [](const testsupport::ScratchDir&) {};
    std::vector<Refusal> rows = {
        {"OBJ to standard output", nothing, {"--format", "obj", "-o", "-", "track.3do"}, obj_to_standard_output},
        {"a .3do name, glb", nothing, {"--format", "glb", "-o", "other.3DO", "track.3do"}, is_an_object_file("other.3DO")},
        {"a .3do name, 3DV", nothing, {"--format", "3dv", "-o", "other.3do", "track.3do"}, is_an_object_file("other.3do")},
        {"a .3do name, OBJ", nothing, {"--format", "obj", "-o", "x.3Do", "track.3do"}, is_an_object_file("x.3Do")},
        {"an existing object file", [](auto& d) { write_file(d.file("tree.3do"), object_file()); },
         {"--format", "glb", "-o", "tree.3do", "track.3do"}, is_an_object_file("tree.3do")},
    };
#ifndef _WIN32  // links, sockets and FIFOs are POSIX's
    auto tree_and_link = [](const std::string& link) {
        return [link](const testsupport::ScratchDir& d) {
            write_file(d.file("tree.3do"), object_file());
            fs::create_symlink("tree.3do", d.file(link));
        };
    };
    rows.push_back({"a link to an object file", tree_and_link("out.glb"), {"-o", "out.glb", "track.3do"},
                    is_an_object_file("out.glb")});
    rows.push_back({"a default name that leads to an object file", tree_and_link("track.3DV"), {"track.3do"},
                    is_an_object_file("track.3DV")});
    rows.push_back({"a .mtl file that leads to an object file", tree_and_link("out.mtl"), {"-o", "out.obj", "track.3do"},
                    is_an_object_file("out.mtl")});
    for (const char* format : {"3dv", "glb", "obj"}) {
        rows.push_back({std::string("a socket, ") + format,
                        [](const testsupport::ScratchDir& d) {
                            sockaddr_un address{};
                            address.sun_family = AF_UNIX;
                            std::string path = d.file("sock.out");
                            ASSERT_LT(path.size(), sizeof address.sun_path);
                            path.copy(address.sun_path, path.size());
                            int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                            ::close(s);
                        },
                        {"--format", format, "-o", "sock.out", "track.3do"},
                        "Output file sock.out is a socket\n"});
    }
    rows.push_back({"OBJ into a FIFO", [](auto& d) { ASSERT_EQ(::mkfifo(d.file("out.obj").c_str(), 0644), 0); },
                    {"-o", "out.obj", "track.3do"}, obj_needs_regular_files("out.obj")});
    rows.push_back({"OBJ whose .mtl is a FIFO", [](auto& d) { ASSERT_EQ(::mkfifo(d.file("out.mtl").c_str(), 0644), 0); },
                    {"-o", "out.obj", "track.3do"}, obj_needs_regular_files("out.mtl")});
    rows.push_back({"OBJ through a name of standard output",
                    [](auto& d) { fs::create_symlink("/proc/self/fd/1", d.file("out.obj")); },
                    {"-o", "out.obj", "track.3do"}, obj_needs_regular_files("out.obj")});
#endif
    return rows;
}

TEST(OutputTargets, RefusedTargetsChangeNothing) {
    for (const Refusal& row : refusals()) {
        SCOPED_TRACE(row.name);
        testsupport::ScratchDir dir;
        write_file(dir.file("track.3do"), object_file());
        row.make(dir);
        auto before = entries(dir.path());
        auto o = convert_in(dir, row.args);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, abnormal(row.message));
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(entries(dir.path()), before);
    }
}

#ifndef _WIN32

// --- devices, FIFOs and terminals ---------------------------------------------------

// A pseudo-terminal of the test's own, whose other end the test reads, in
// raw mode so that the bytes pass unchanged. (Its device cannot be made
// again in the scratch folder: the system opens a terminal only through its
// own device; the test reaches it through a link in the scratch folder.)
struct Terminal {
    int master = -1, slave = -1;
    std::string path;
    Terminal() {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        path = ::ptsname(master);
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

// Reads from `fd` until `n` bytes have come or nothing more comes for
// `wait_ms`.
std::string read_some(int fd, std::size_t n, int wait_ms = 5000) {
    std::string got;
    char block[4096];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t r = ::read(fd, block, sizeof block);
        if (r <= 0) break;
        got.append(block, static_cast<std::size_t>(r));
    }
    return got;
}

bool make_device(const std::string& path, dev_t device) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, device) == 0;
}

// A target that is not a regular file: `make` sets it up in the directory
// and gives the descriptor the test reads what is written from (-1: none).
struct StreamTarget {
    std::string name;
    std::string path;  // as given with -o
    std::function<int(const testsupport::ScratchDir&, Terminal&)> make;
    bool to_standard_output = false;  // what is written comes on standard output
};

std::vector<StreamTarget> stream_targets() {
    auto null_device = [](const testsupport::ScratchDir& d, Terminal&) {
        EXPECT_TRUE(make_device(d.file("null"), makedev(1, 3)));
        return -1;
    };
    auto fifo = [](const testsupport::ScratchDir& d, Terminal&) {
        EXPECT_EQ(::mkfifo(d.file("fifo").c_str(), 0644), 0);
        // Open for reading and writing: the open does not wait, and the
        // converter's open for writing finds a reader.
        return ::open(d.file("fifo").c_str(), O_RDWR | O_NONBLOCK);
    };
    auto terminal = [](const testsupport::ScratchDir& d, Terminal& t) {
        fs::create_symlink(t.path, d.file("tty"));
        return t.master;
    };
    auto linked = [](auto make, std::string target) {
        return [make, target](const testsupport::ScratchDir& d, Terminal& t) {
            int fd = make(d, t);
            fs::create_symlink(target, d.file("link"));
            return fd;
        };
    };
    return {
        {"a device", "null", null_device},
        {"a link to a device", "link", linked(null_device, "null")},
        {"a FIFO", "fifo", fifo},
        {"a link to a FIFO", "link", linked(fifo, "fifo")},
        {"a link to a terminal", "tty", terminal},
        {"a name of standard output", "link",
         [](const testsupport::ScratchDir& d, Terminal&) {
             fs::create_symlink("/proc/self/fd/1", d.file("link"));
             return -1;
         },
         true},
    };
}

TEST(OutputTargets, DevicesFifosAndTerminalsAreWrittenIntoNeverReplaced) {
    testsupport::ScratchDir probe;
    if (!make_device(probe.file("null"), makedev(1, 3))) GTEST_SKIP() << "mknod needs root";
    for (const char* format : {"3dv", "glb"}) {
        const Written written = reference({"--format", format}, format);
        const std::string& expected = written.output;
        for (const StreamTarget& target : stream_targets()) {
            SCOPED_TRACE(std::string(format) + " into " + target.name);
            testsupport::ScratchDir dir;
            write_file(dir.file("track.3do"), object_file());
            Terminal terminal;
            ASSERT_GE(terminal.master, 0);
            int reader = target.make(dir, terminal);
            auto before = entries(dir.path());
            auto o = convert_in(dir, {"--format", format, "-o", target.path, "track.3do"});
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.err, written.err);
            if (reader >= 0) {
                EXPECT_TRUE(read_some(reader, expected.size()) == expected);
            }
            if (target.to_standard_output) {
                EXPECT_TRUE(o.out == expected);
            }
            EXPECT_EQ(entries(dir.path()), before);
            if (reader >= 0 && reader != terminal.master) ::close(reader);
        }
    }
}

TEST(OutputTargets, GlbIsNotWrittenOntoATerminal) {
    testsupport::ScratchDir dir;
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    write_file(dir.file("track.3do"), object_file());
    auto before = entries(dir.path());
    const std::string tty = terminal.path;
    const std::string expected_3dv = reference({}, "3DV").output;
    for (bool glb : {true, false}) {
        SCOPED_TRACE(glb ? "glb" : "3dv");
        Launch on_terminal;
        on_terminal.before_exec = [tty] {
            int fd = ::open(tty.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(125);
        };
        auto o = convert_in(dir, {"--format", glb ? "glb" : "3dv", "-o", "-", "track.3do"}, on_terminal);
        if (glb) {
            EXPECT_EQ(o.status, 3);
            EXPECT_EQ(o.err, abnormal(glb_on_a_terminal));
            EXPECT_EQ(read_some(terminal.master, 1, 200), "");
        } else {
            // Text goes to the terminal as to any stream.
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(read_some(terminal.master, expected_3dv.size()), expected_3dv);
        }
        EXPECT_EQ(entries(dir.path()), before);
    }
}

// --- links to regular files -----------------------------------------------------

// A link planted beside the output must not make the export replace the
// file it leads to: the link itself is replaced, for every output.
TEST(OutputTargets, ALinkToARegularFileIsReplacedItself) {
    const struct {
        std::string format, output;
        std::vector<std::string> links;  // names that are links to files elsewhere before
    } cases[] = {
        {"3dv", "out.3dv", {"out.3dv"}}, {"glb", "out.glb", {"out.glb"}}, {"obj", "out.obj", {"out.obj", "out.mtl"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        testsupport::ScratchDir dir;
        write_file(dir.file("track.3do"), object_file());
        fs::create_directory(dir.file("elsewhere"));
        for (const std::string& link : c.links) {
            write_file(dir.file("elsewhere/" + link), {'k', 'e', 'e', 'p'});
            fs::create_symlink("elsewhere/" + link, dir.file(link));
        }
        auto o = convert_in(dir, {"--format", c.format, "-o", c.output, "track.3do"});
        EXPECT_EQ(o.status, 0) << o.err;
        for (const std::string& link : c.links) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file(link)))) << link;
            EXPECT_EQ(text(read_file(dir.file("elsewhere/" + link))), "keep") << link;
        }
        EXPECT_EQ(text(read_file(dir.file(c.output))), reference({"--format", c.format}, c.format).output);
    }
}

#else  // _WIN32

// NUL is the null device of Windows in every directory: written into, and
// no file of that name appears.
TEST(OutputTargets, NulStaysADevice) {
    testsupport::ScratchDir dir;
    write_file(dir.file("track.3do"), object_file());
    auto before = entries(dir.path());
    for (const char* format : {"3dv", "glb"}) {
        SCOPED_TRACE(format);
        auto o = convert_in(dir, {"--format", format, "-o", "NUL", "track.3do"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, reference({"--format", format}, format).err);
        EXPECT_EQ(entries(dir.path()), before);
    }
    auto o = convert_in(dir, {"--format", "obj", "-o", "NUL", "track.3do"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, abnormal(obj_needs_regular_files("NUL")));
    EXPECT_EQ(entries(dir.path()), before);
}

#endif  // _WIN32

}  // namespace
}  // namespace hardening
