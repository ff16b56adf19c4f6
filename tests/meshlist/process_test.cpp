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
