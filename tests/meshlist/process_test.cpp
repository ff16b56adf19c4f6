// The real program: exit status, standard output and standard error, and
// standard output that cannot be written.
#include <algorithm>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "meshlist/meshlist.hpp"
#include "objfile/output.hpp"
#include "run_listing.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"

using listingtest::failure_text;
using testsupport::Outcome;
using objbuild::ObjBuilder;

namespace {

const std::string program = MESHTOOLS_BINARY_DIR "/meshlist/meshlist";

Outcome run_listing(const std::vector<std::string>& args, const std::string& out_path = {}) {
    testsupport::Launch how;
    how.out_path = out_path;
    return testsupport::run_program(program, args, how);
}

class Program : public testing::Test {
protected:
    testsupport::ScratchDir dir;
    std::string object = dir.file("object.3do");
};

TEST_F(Program, ListsAndEndsWithStatusZero) {
    ObjBuilder().tdo("CAR").vertex(0, 0, 0).record(1, {5, 0, 0}).record(15, {1, 2, 3, 4, 5, 6, -1}).write(object);
    auto o = run_listing({object});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)\n[    36] Type 15 position=(1,2,3) orientation=(4,5,6) CAR");
    EXPECT_EQ(o.err, "");
}

TEST_F(Program, FailureKeepsTheListingBeforeTheMessage) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).word(0x7F00002A).write(object);
    auto o = run_listing({object});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "\n[    20] Type  1 colour=5 (0,0,0)");
    EXPECT_EQ(o.err, failure_text("Expected 0x80, type = 0x2A\n"));
}

TEST_F(Program, UsageNamesTheProgramAsStarted) {
    auto o = run_listing({});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, failure_text("Usage: " + program + " 3dofile\n"));
}

// The command line as users of other tools expect it: -h and -V, options
// after the file, "--" before a file that looks like an option, --help over
// anything else; and the lines that worked before as they did.
TEST_F(Program, CommandLineConvention) {
    ObjBuilder().tdo("CAR").vertex(0, 0, 0).record(1, {5, 0, 0}).write(dir.file("-h"));
    ObjBuilder().tdo("CAR").vertex(0, 0, 0).record(1, {5, 0, 0}).write(object);
    testsupport::Launch in_dir;
    in_dir.cwd = dir.path().string();
    auto run = [&](const std::vector<std::string>& args) { return testsupport::run_program(program, args, in_dir); };
    const std::string text = run({"object.3do"}).out, json = run({"--json", "object.3do"}).out;
    ASSERT_TRUE(text.starts_with("\n[    20] Type  1")) << text;
    ASSERT_TRUE(json.starts_with("{")) << json;
    const std::string help = run({"--help"}).out, version = run({"--version"}).out;
    ASSERT_TRUE(help.starts_with("Usage: meshlist FILE\n")) << help;
    ASSERT_TRUE(version.starts_with("meshlist (meshtools) ")) << version;
    const std::string cannot_open_x = "{\"error\":\"Couldn't open -x\"}\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    for (const auto& c : std::vector<Case>{
             {{"-h"}, 0, help, ""},
             {{"-V"}, 0, version, ""},
             {{"--json", "--help"}, 0, help, ""},
             {{"object.3do", "-x", "--bogus", "a.3do", "-h"}, 0, help, ""},
             {{"--version", "object.3do"}, 0, version, ""},
             {{"-V", "-h"}, 0, help, ""},
             {{"--", "-h"}, 0, text, ""},
             {{"./-h"}, 0, text, ""},
             {{"object.3do", "--json"}, 0, json, ""},
             {{"--json", "--", "-h"}, 0, json, ""},
             {{"--", "--json"}, 3, "", failure_text("Couldn't open --json\n")},
             {{"--json", "-x"}, 3, cannot_open_x, failure_text("Couldn't open -x\n")},  // as it always was
             {{"object.3do", "-x"}, 3, "", failure_text("Usage: " + program + " 3dofile\n")},
             {{"--", "-h", "-h"}, 3, "", failure_text("Usage: " + program + " 3dofile\n")}}) {
        auto o = run(c.args);
        EXPECT_EQ(o.status, c.status) << c.args[0] << " ... (" << c.args.size() << ")";
        EXPECT_EQ(o.out, c.out) << c.args[0] << " ... (" << c.args.size() << ")";
        EXPECT_EQ(o.err, c.err) << c.args[0] << " ... (" << c.args.size() << ")";
    }
}

TEST_F(Program, FullStandardOutputIsAFailure) {
    ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).write(object);
    auto o = run_listing({object}, "/dev/full");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, failure_text("Couldn't write the listing\n"));
}

// Files large enough to be listed in pieces on worker threads, the pieces'
// texts written together: the program's output, into a file and through a
// pipe, is the listing in one thread, a fault's included.
TEST_F(Program, LargeFilesListAsInOneThread) {
    std::string hard = dir.file("hard.3do"), friendly = dir.file("friendly.3do"), faulty = dir.file("faulty.3do");
    ASSERT_EQ(testsupport::run_program(MESHTOOLS_BINARY_DIR "/tools/genobj", {"--hard", hard, "3"}).status, 0);
    ASSERT_EQ(testsupport::run_program(MESHTOOLS_BINARY_DIR "/tools/genobj", {friendly, "3"}).status, 0);
    ObjBuilder many;
    many.vertex(1, 2, 3).vertex(-4, 5, -6);
    for (int i = 0; i < 40000; ++i) many.record(1, {i, 1, 0, 20});
    many.word(0x7F00002A).write(faulty);
    std::string out_path = dir.file("listing.txt");
    for (const std::string& path : {hard, friendly, faulty}) {
        objfile::StringSink out, err;
        int status = meshlist::run_split({"meshlist", path}, out, err, 0, 0);
        ASSERT_EQ(status, path == faulty ? 3 : 0) << err.text;
        for (bool to_file : {true, false}) {
            SCOPED_TRACE(path + (to_file ? " into a file" : " through a pipe"));
            auto o = run_listing({path}, to_file ? out_path : std::string());
            EXPECT_EQ(o.status, status);
            EXPECT_EQ(o.err, err.text);
            std::string listing = to_file ? testsupport::read_text(out_path) : o.out;
            EXPECT_TRUE(listing == out.text) << "lengths " << listing.size() << " and " << out.text.size();
        }
    }
}

// Another program cuts the file short while it is listed: the listing ends
// with a message and status 3, as any read that fails does, however the
// file is read (a mapped file's lost end is a fault, not a short read).
TEST_F(Program, FileCutShortWhileListedIsAFailure) {
    SKIP_ON_WINDOWS("a file mapped or open there cannot be cut short");
#ifndef _WIN32
    ASSERT_EQ(testsupport::run_program(MESHTOOLS_BINARY_DIR "/tools/genobj", {"--hard", object, "16"}).status, 0);
    std::string err_path = dir.file("err.txt");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(program.c_str(), program.c_str(), object.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The listing is far larger than the pipe: the program waits to write
    // while most of the file is still to be read.
    char buffer[65536];
    std::size_t seen = 0;
    while (seen < sizeof buffer) {
        ssize_t n = read(out[0], buffer, sizeof buffer - seen);
        ASSERT_GT(n, 0);
        seen += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(truncate(object.c_str(), 256 * 1024), 0);
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::string err = testsupport::read_text(err_path);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_TRUE(err.ends_with("\nAbnormal program termination\n")) << err;
#endif
}

}  // namespace
