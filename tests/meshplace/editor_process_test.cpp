// The meshplace program run as a script runs it: keys piped on standard
// input, no terminal; exit status, standard error and the track file checked.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "objfile/file_access.hpp"
#include "objfile/format.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

using objbuild::ObjBuilder;
using Body = std::array<std::int32_t, 7>;

using testsupport::Outcome;
using testsupport::read_text;

// Runs meshplace in `dir` with `args` and `keys` piped on its standard input.
Outcome run_meshplace(const testsupport::ScratchDir& dir, const std::vector<std::string>& args,
                      const std::string& keys) {
    testsupport::Launch how;
    how.cwd = dir.path().string();
    how.input = keys;
    return testsupport::run_program(MESHPLACE_PATH, args, how);
}

constexpr std::int32_t tree = -1;
const Body first = {1000, 2000, 3000, 10, 20, 30, tree};
const Body second = {-400, 500, -600, 45, -5, 5, tree};

// TREE placed twice around a placement of HOUSE; `bodies` gets the file
// offsets of TREE's bodies.
std::vector<std::uint8_t> track(std::vector<std::int64_t>& bodies) {
    ObjBuilder b;
    b.mip("GRASS").tdo("TREE").tdo("HOUSE").vertex(0, 0, 0).vertex(10, 0, 0).vertex(0, 10, 0);
    constexpr std::int64_t names_end = objfile::header_size + 3 * objfile::name_entry_length;
    auto place = [&](const Body& v) {
        bodies.push_back(names_end + static_cast<std::int64_t>(b.data_size()) + objfile::record_word_size);
        b.record(15, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    };
    b.record(1, {3, 2, 0, 20, 40});
    place(first);
    b.record(15, {1, 1, 1, 1, 1, 1, -2});
    b.record(11, {1, 99});
    place(second);
    return b.bytes();
}

// `file` with the given bodies written in at `bodies`.
std::vector<std::uint8_t> with_bodies(std::vector<std::uint8_t> file, const std::vector<std::int64_t>& bodies,
                                      const std::map<std::size_t, Body>& changed) {
    for (const auto& [index, values] : changed)
        for (std::size_t i = 0; i < values.size(); ++i)
            objfile::put_le32(file.data() + bodies[index] + 4 * static_cast<std::int64_t>(i), values[i]);
    return file;
}

const std::string enter7 = "\r\r\r\r\r\r\r";
const std::string abort_line = "Abnormal program termination\n";
const std::string home = std::string("\0\x47", 2), end_key = std::string("\0\x4f", 2),
                  del = std::string("\0\x53", 2), page_down = std::string("\0\x51", 2);

std::string times(const std::string& key, int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += key;
    return keys;
}

}  // namespace

TEST(EditorProgram, PipedKeysEditTheTrack) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string err;
        std::map<std::size_t, Body> changed;  // bodies of TREE by index, as written
    };
    const std::vector<Case> cases = {
        {"Enter everywhere", {"track", "tree"}, enter7 + enter7, 0, "", {}},
        {"line feeds count as Enter", {"TRACK.3do", "TREE.3DO"}, std::string(14, '\n'), 0, "", {}},
        {"values typed with editing keys",
         {"./track", "tree"},
         // x typed anew; y: Home, Delete of a blank, End, a digit appended;
         // z: Backspace twice then "5", ended by Escape; h ended by Page down
         "77\r" + home + del + end_key + "1\r" + end_key + "\b\b5\x1b" + "-9" + page_down + "\r\r" + "k" +
             // the second: emptied by Delete, "+3", the rest kept
             home + times(del, 12) + "\r+3\r\r\r\r\r" + " ",
         0,
         "",
         {{0, {77, 20001, 305, -9, 20, 30, tree}}, {1, {0, 3, -600, 45, -5, 5, tree}}}},
        {"end of input in the second placement",
         {"track", "tree"},
         "5\r\r\r\r\r\r" "x" "6\r\r",
         3,
         "End of input\n" + abort_line,
         {{0, {5, 2000, 3000, 10, 20, 30, tree}}}},
        {"usage", {"track"}, enter7, 3, "Usage: meshplace trk3do 3dofile\n" + abort_line, {}},
        {"not listed", {"track", "tree.x"}, enter7, 3, "Couldn't find tree.x\n" + abort_line, {}},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        std::vector<std::int64_t> bodies;
        auto original = track(bodies);
        objbuild::write_file(dir.file("track.3do"), original);
        Outcome r = run_meshplace(dir, c.args, c.keys);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), with_bodies(original, bodies, c.changed)) << c.what;
    }
}

TEST(EditorProgram, TrackLockedByAnotherEditorIsRefused) {
    testsupport::ScratchDir dir;
    std::vector<std::int64_t> bodies;
    auto original = track(bodies);
    objbuild::write_file(dir.file("track.3do"), original);
    // Another editor at work holds the lock on the track.
    auto other = objfile::FileHandle::open_existing(dir.file("track.3do"), objfile::FileHandle::Access::read_write);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->try_lock(), objfile::FileHandle::Lock::taken);

    Outcome refused = run_meshplace(dir, {"track", "tree"}, "1\r" + enter7 + enter7);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Couldn't lock 3do file: another meshplace is editing it\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);

    other.reset();
    Outcome later = run_meshplace(dir, {"track", "tree"}, "1\r" + enter7 + enter7);
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")),
              with_bodies(original, bodies, {{0, {1, 2000, 3000, 10, 20, 30, tree}}}));
}

TEST(EditorProgram, SignalMidPlacementKeepsEarlierPlacementsAndEndsWithStatus3) {
    SKIP_ON_WINDOWS("POSIX signals sent with kill");
#ifndef _WIN32
    const std::pair<int, const char*> signals[] = {
        {SIGTERM, "Terminated\n"}, {SIGINT, "Interrupted\n"}, {SIGQUIT, "Quit\n"}, {SIGHUP, "Hangup\n"}};
    for (const auto& [sig, message] : signals) {
        testsupport::ScratchDir dir;
        std::vector<std::int64_t> bodies;
        auto original = track(bodies);
        objbuild::write_file(dir.file("track.3do"), original);
        auto first_written = with_bodies(original, bodies, {{0, {8, 2000, 3000, 10, 20, 30, tree}}});

        int keys_pipe[2];
        ASSERT_EQ(pipe(keys_pipe), 0);
        std::string err = dir.file("stderr");
        pid_t pid = fork();
        if (pid == 0) {
            close(keys_pipe[1]);
            dup2(keys_pipe[0], 0);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execl(MESHPLACE_PATH, MESHPLACE_PATH, "track", "tree", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(keys_pipe[0]);
        // The first placement confirmed, the second one begun.
        std::string keys = "8\r\r\r\r\r\r" "x" "9";
        ASSERT_EQ(write(keys_pipe[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        for (int i = 0; i < 500 && objbuild::read_file(dir.file("track.3do")) != first_written; ++i) usleep(10000);
        usleep(50000);
        kill(pid, sig);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(keys_pipe[1]);
        ASSERT_TRUE(WIFEXITED(wstatus)) << message;
        EXPECT_EQ(WEXITSTATUS(wstatus), 3) << message;
        EXPECT_EQ(read_text(err), message + abort_line);
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), first_written) << message;
    }
#endif
}

// Another program empties the track, or puts a copy in its place by rename,
// while the editor waits in the second placement: the first placement stays
// written, the second is refused with a message and status 3, and neither the
// file the editor opened nor the one now at its name gets another byte. After
// the rename a second editor may work on the new file; its work is kept.
TEST(EditorProgram, TrackChangedWhileTheEditorWaitsIsNotWritten) {
    SKIP_ON_WINDOWS("a file that another process holds open cannot be replaced by rename");
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool renamed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"emptied", false, "Couldn't write T0F segment: another program changed the size of the 3do file\n"},
        {"replaced by rename", true,
         "Couldn't write T0F segment: another program replaced or removed the 3do file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        std::vector<std::int64_t> bodies;
        auto original = track(bodies);
        const std::string path = dir.file("track.3do");
        objbuild::write_file(path, original);
        auto first_written = with_bodies(original, bodies, {{0, {8, 2000, 3000, 10, 20, 30, tree}}});

        testsupport::Launch how;
        how.cwd = dir.path().string();
        how.input = "8\r\r\r\r\r\r" "x";
        how.more_input = true;
        testsupport::Program editor(MESHPLACE_PATH, {"track", "tree"}, how);
        for (int i = 0; i < 3000 && objbuild::read_file(path) != first_written; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(objbuild::read_file(path), first_written);
        ASSERT_TRUE(editor.input_taken());

        fs::create_hard_link(path, dir.file("opened"));
        std::vector<std::uint8_t> named;
        if (c.renamed) {
            fs::copy_file(path, dir.file("copy"));
            fs::rename(dir.file("copy"), path);
            Outcome second = run_meshplace(dir, {"track", "tree"}, "9\r" + enter7 + enter7);
            EXPECT_EQ(second.status, 0) << second.err;
            named = with_bodies(original, bodies, {{0, {9, 2000, 3000, 10, 20, 30, tree}}});
        } else {
            std::ofstream(path, std::ios::trunc);
        }
        editor.send("2\r\r\r\r\r\r" "x");
        Outcome r = editor.wait();
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.message + abort_line);
        EXPECT_EQ(objbuild::read_file(path), named);
        if (c.renamed) {
            EXPECT_EQ(objbuild::read_file(dir.file("opened")), first_written);
        }
    }
}

#ifndef _WIN32
namespace {

// Run in the child: every flock fails with ENOLCK, as it does where the file
// system (some network file systems) keeps no locks. False where the system
// does not let a process filter its own calls.
bool flock_fails_with_no_locks() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool can_make_flock_fail(const std::string& file) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(file.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock_fails_with_no_locks() && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == ENOLCK ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace
#endif

// A lock that fails for another reason than a second editor says so.
TEST(EditorProgram, LockFailureOtherThanAnotherEditorIsReportedAsItIs) {
    SKIP_ON_WINDOWS("a lock made to fail through a seccomp filter");
#ifndef _WIN32
    testsupport::ScratchDir dir;
    std::vector<std::int64_t> bodies;
    auto original = track(bodies);
    objbuild::write_file(dir.file("track.3do"), original);
    if (!can_make_flock_fail(dir.file("track.3do"))) GTEST_SKIP() << "this system lets no process filter its calls (seccomp)";
    testsupport::Launch how;
    how.cwd = dir.path().string();
    how.input = "1\r" + enter7 + enter7;
    how.before_exec = [] {
        if (!flock_fails_with_no_locks()) _exit(125);
    };
    Outcome r = testsupport::run_program(MESHPLACE_PATH, {"track", "tree"}, how);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Couldn't lock 3do file: No locks available\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
#endif
}
