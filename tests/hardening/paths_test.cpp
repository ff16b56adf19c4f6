// The real programs on awkward paths: names with spaces, a leading '-' and
// bytes outside ASCII work like any other; names too long for the system, a
// directory, a FIFO or a socket in place of a file, files and directories the user may not
// read or write, and a read-only file system end with a clear message and
// exit status 3, and change nothing.
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>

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

Launch in_dir(const testsupport::ScratchDir& dir, std::string keys = {}) {
    Launch how;
    how.cwd = dir.path().string();
    how.input = std::move(keys);
    return how;
}

testsupport::Outcome run(const std::string& tool, const std::vector<std::string>& args, Launch how) {
    return testsupport::run_program(program(tool), args, std::move(how));
}

// Every regular file under `dir` with its bytes, and every directory.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        files[rel] = e.is_regular_file() ? read_file(e.path().string()) : Bytes{};
    }
    return files;
}

std::vector<std::string> tool_args(const std::string& tool, const std::string& path) {
    if (tool == "meshplace") return {path, "tree"};
    return {path};
}

std::string text(const Bytes& b) { return {b.begin(), b.end()}; }

// --- names that work ----------------------------------------------------------

struct GoodName {
    std::string file;    // the name of the object file
    std::string typed;   // how the editor's track is typed
    std::string output;  // the 3DV file the converter writes
};

TEST(Paths, OddNamesWorkLikeAnyOther) {
    testsupport::ScratchDir plain;
    write_file(plain.file("track.3do"), object_file());
    const std::string listing = list(plain.file("track.3do")).out;
    ASSERT_EQ(convert(plain.file("track.3do")).status, 0);
    const Bytes conversion = read_file(plain.file("track.3DV"));
    const std::vector<GoodName> names = {
        {"my track.3do", "my track", "my track.3DV"},
        {"-track.3do", "-track", "-track.3DV"},
        {"\xce\xa9mega tr\xc3\xa4" "ck.3do", "\xce\xa9mega tr\xc3\xa4" "ck", "\xce\xa9mega tr\xc3\xa4" "ck.3DV"},
#ifndef _WIN32  // names there are Unicode text, not bytes
        {"tr\xc3\xa4" "ck\xff.3do", "tr\xc3\xa4" "ck\xff", "tr\xc3\xa4" "ck\xff.3DV"},
#endif
    };
    for (const GoodName& n : names) {
        SCOPED_TRACE(n.file);
        testsupport::ScratchDir dir;
        write_file(dir.file(n.file), object_file());

        auto l = run("meshlist", {n.file}, in_dir(dir));
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(l.err, "");
        EXPECT_EQ(l.out, listing);

        auto c = run("meshconv", {n.file}, in_dir(dir));
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(text(read_file(dir.file(n.output))), text(conversion));

        auto e = run("meshplace", {n.typed, "tree"}, in_dir(dir, set_x_to_7));
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.err, "");
        EXPECT_EQ(read_file(dir.file(n.file)), with_x_set_to_7(object_file()));
    }
}

// --- names that fail ----------------------------------------------------------

struct BadPath {
    std::string name;
    std::function<std::string(const testsupport::ScratchDir&)> make;  // sets up the directory, gives the argument
    std::map<std::string, std::string> messages;                      // by tool; a missing tool is not run
};

std::string listing_open_failure(const std::string& arg) { return "Couldn't open " + arg + "\n"; }

#ifndef _WIN32
// A socket bound to `path`; the name stays after the socket is closed.
void make_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
}

// A program that waits for something that never comes ends by SIGALRM
// instead of holding up the suite.
void end_if_hung() { ::alarm(30); }
#endif

std::vector<BadPath> bad_paths() {
    const std::string long_component = std::string(300, 'a') + ".3do";
    std::string long_path;
    while (long_path.size() <= 4096) long_path += "./";
    long_path += "track.3do";
    const std::string longest_input = std::string(253, 'x') + ".b";  // 255 bytes; its 3DV name has 257
    return {
        {"a file-name part of more than 255 bytes", [=](auto&) { return long_component; },
         {{"meshlist", listing_open_failure(long_component)},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
#ifndef _WIN32  // the system's limit on a whole path is POSIX's
        {"a path of more than 4096 bytes",
         [=](auto& d) { return write_file(d.file("track.3do"), object_file()), long_path; },
         {{"meshlist", listing_open_failure(long_path)},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
#endif
        {"a directory", [](auto& d) { return fs::create_directory(d.file("dir.3do")), std::string("dir.3do"); },
         {{"meshlist", listing_open_failure("dir.3do")},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
#ifndef _WIN32  // FIFOs and sockets in the file system are POSIX's
        {"a FIFO", [](auto& d) { return ::mkfifo(d.file("fifo.3do").c_str(), 0644), std::string("fifo.3do"); },
         {{"meshlist", listing_open_failure("fifo.3do")},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
        {"a socket", [](auto& d) { return make_socket(d.file("sock.3do")), std::string("sock.3do"); },
         {{"meshlist", listing_open_failure("sock.3do")},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
#endif
        {"a 3DV name too long for the system",
         [=](auto& d) { return write_file(d.file(longest_input), object_file()), longest_input; },
         {{"meshconv", "Couldn't create 3DV.TXT\n"}}},
        {"a directory where the 3DV file goes",
         [](auto& d) {
             write_file(d.file("car.3do"), object_file());
             fs::create_directory(d.file("car.3DV"));
             return std::string("car.3do");
         },
         {{"meshconv", "Couldn't create 3DV.TXT\n"}}},
    };
}

TEST(Paths, BadPathsFailAndChangeNothing) {
    for (const BadPath& row : bad_paths()) {
        for (const auto& [tool, message] : row.messages) {
            SCOPED_TRACE(row.name + ": " + tool);
            testsupport::ScratchDir dir;
            std::string arg = row.make(dir);
            auto before = snapshot(dir.path());
            Launch how = in_dir(dir, set_x_to_7);
#ifndef _WIN32
            how.before_exec = end_if_hung;
#endif
            auto o = run(tool, tool_args(tool, arg), how);
            EXPECT_EQ(o.signal, 0) << "ended by a signal";
            EXPECT_EQ(o.status, 3);
            EXPECT_EQ(o.err, abnormal(message));
            EXPECT_EQ(o.out, "");
            EXPECT_TRUE(snapshot(dir.path()) == before) << "the directory changed";
        }
    }
}

// --- permissions and read-only file systems ----------------------------------------

struct Protected {
    std::string name;
    mode_t file_mode, dir_mode;
    std::map<std::string, std::string> messages;  // by tool; "" for a normal end
};

TEST(Paths, FilesTheUserMayNotReadOrWrite) {
    SKIP_ON_WINDOWS("POSIX permission bits and users");
    UnprivilegedPrograms programs;
    if (!programs.unavailable().empty()) GTEST_SKIP() << programs.unavailable();
    const std::vector<Protected> rows = {
        {"no read or write permission", 0000, 0755,
         {{"meshlist", listing_open_failure("track.3do")},
          {"meshconv", "Couldn't open 3do file\n"},
          {"meshplace", "Couldn't open 3do file\n"}}},
        {"read permission only", 0444, 0755, {{"meshlist", ""}, {"meshplace", "Couldn't open 3do file\n"}}},
        {"a directory without write permission", 0644, 0555, {{"meshconv", "Couldn't create 3DV.TXT\n"}}},
    };
    for (const Protected& row : rows) {
        for (const auto& [tool, message] : row.messages) {
            SCOPED_TRACE(row.name + ": " + tool);
            testsupport::ScratchDir dir;
            write_file(dir.file("track.3do"), object_file());
            // Taken while the test may still read the file.
            auto before = snapshot(dir.path());
            ::chmod(dir.file("track.3do").c_str(), row.file_mode);
            ::chmod(dir.path().string().c_str(), row.dir_mode);
            Launch as_user = in_dir(dir, set_x_to_7);
            as_user.before_exec = drop_root;
            auto o = testsupport::run_program(programs.path(tool), tool_args(tool, "track.3do"), as_user);
            EXPECT_EQ(o.status, message.empty() ? 0 : 3);
            EXPECT_EQ(o.err, message.empty() ? "" : abnormal(message));
            ::chmod(dir.path().string().c_str(), 0755);
            ::chmod(dir.file("track.3do").c_str(), 0644);
            EXPECT_TRUE(snapshot(dir.path()) == before) << "the directory changed";
        }
    }
}

TEST(Paths, ReadOnlyFileSystem) {
    SKIP_ON_WINDOWS("a test cannot mount a file system of its own");
    testsupport::ScratchDir dir;
    SmallFileSystem fsys(dir.path().string());
    if (!fsys.mounted()) GTEST_SKIP() << "cannot mount a file system here (needs root)";
    write_file(dir.file("track.3do"), object_file());
    ASSERT_TRUE(fsys.make_read_only());
    const std::map<std::string, std::string> messages = {
        {"meshconv", "Couldn't create 3DV.TXT\n"}, {"meshplace", "Couldn't open 3do file\n"}};
    for (const auto& [tool, message] : messages) {
        SCOPED_TRACE(tool);
        auto o = run(tool, tool_args(tool, "track.3do"), in_dir(dir, set_x_to_7));
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, abnormal(message));
    }
    auto l = run("meshlist", {"track.3do"}, in_dir(dir));
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, list(dir.file("track.3do")).out);
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, Bytes>{{"track.3do", object_file()}}));
}

}  // namespace
}  // namespace hardening
