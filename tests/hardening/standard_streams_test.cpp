// The programs' standard streams as a user meets them: on a terminal, a
// name from a file cannot drive it (its control codes show as '?'), while
// a pipe or a file gets the bytes as they are; and a reader that closes the
// pipe early, as `| head` does, ends the program without a message.
#include <csignal>

#include <gtest/gtest.h>

#include "hardening/bad_inputs.hpp"
#include "hardening/programs.hpp"
#include "support/platform.hpp"

namespace hardening {
namespace {

using objbuild::ObjBuilder;

// A 3DO name whose bytes would drive a terminal: ESC [ 2 J clears the
// screen; then DEL, 0x9B (CSI as one byte of an 8-bit terminal, the cent
// sign in code page 437) and a control code.
const std::string hostile_name("X\x1b[2J\x7f\x9b\x01", 8);
// The name as the listing writes it (its bytes), and as the tools that
// decode code page 437 write it (UTF-8).
const std::string hostile_bytes = hostile_name;
const std::string hostile_utf8 = "X\x1b[2J\x7f\xC2\xA2\x01";
// The same on a terminal.
const std::string shown_bytes = "X?[2J???";
const std::string shown_utf8 = "X?[2J?\xC2\xA2?";

// A track with a triangle and, at data offset 84, a placement of the
// hostile name, which no file beside the track has; and edits for it.
void write_hostile_track(const testsupport::ScratchDir& dir) {
    ObjBuilder()
        .tdo(hostile_name)
        .vertex(0, 0, 0)
        .vertex(100, 0, 0)
        .vertex(0, 100, 0)
        .record(1, {5, 2, 0, 20, 40})
        .record(15, {1, 2, 3, 4, 5, 6, -1})
        .write(dir.file("track.3do"));
    auto text = [&](const std::string& name, const std::string& content) {
        objbuild::write_file(dir.file(name), Bytes(content.begin(), content.end()));
    };
    text("edits.csv", "data_offset,object,x\n84,\"" + hostile_utf8 + "\",7\n");
    text("wrong.csv", "data_offset,object,x\n84,\"TREE\",7\n");
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

struct NameCase {
    const char* tool;
    std::vector<std::string> args;
    const std::string& stored;  // the name as a file gets it
    const std::string& shown;   // the name as a terminal gets it
};

// Each place that writes a name from a file: into files the bytes stay as
// they are; on terminals every stream is the same text with the name's
// control codes as '?'.
TEST(TerminalOutput, NamesFromAFileShowTheirControlCodesAsQuestionMarks) {
    SKIP_ON_WINDOWS("a pseudo-terminal of the test's own needs a POSIX system");
    const std::vector<NameCase> cases = {
        {"meshlist", {"track.3do"}, hostile_bytes, shown_bytes},
        {"meshplace", {"--list", "track.3do"}, hostile_utf8, shown_utf8},
        {"meshplace", {"--apply", "--dry-run", "edits.csv", "track.3do"}, hostile_utf8, shown_utf8},
        {"meshplace", {"--apply", "edits.csv", "track.3do"}, hostile_utf8, shown_utf8},
        {"meshplace", {"--apply", "wrong.csv", "track.3do"}, hostile_utf8, shown_utf8},
        {"meshconv", {"--scene", "--format", "glb", "-o", "scene.glb", "track.3do"}, hostile_utf8, shown_utf8},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args[0] + " " + c.args.back());
        auto run = [&](bool on_terminals) {
            testsupport::ScratchDir dir;
            write_hostile_track(dir);
            testsupport::Launch how;
            how.cwd = dir.path().string();
            how.on_terminals = on_terminals;
            return testsupport::run_program(program(c.tool), c.args, how);
        };
        auto into_files = run(false);
        auto on_terminals = run(true);
        ASSERT_NE((into_files.out + into_files.err).find(c.stored), std::string::npos)
            << into_files.out << into_files.err;
        EXPECT_EQ(on_terminals.status, into_files.status);
        EXPECT_EQ(on_terminals.out, replaced_all(into_files.out, c.stored, c.shown));
        EXPECT_EQ(on_terminals.err, replaced_all(into_files.err, c.stored, c.shown));
        EXPECT_EQ((on_terminals.out + on_terminals.err).find('\x1b'), std::string::npos);
    }
}

// JSON escapes every control character, DEL and U+0080..U+009F included:
// the document is the same on a terminal as in a file, and safe on both.
TEST(TerminalOutput, JsonListingsEscapeEveryControlCharacter) {
    testsupport::ScratchDir dir;
    ObjBuilder()
        .tdo("A\x7f" "B")
        .pmp("P\x7f")
        .vertex(0, 0, 0)
        .record(3, {0, 64, 0})
        .record(15, {1, 2, 3, 4, 5, 6, -1})
        .write(dir.file("track.3do"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"meshlist", "--json", "track.3do"},
          std::vector<std::string>{"meshplace", "--list", "--json", "track.3do"}}) {
        SCOPED_TRACE(args[0]);
        testsupport::Launch how;
        how.cwd = dir.path().string();
        auto o = testsupport::run_program(program(args[0]), {args.begin() + 1, args.end()}, how);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("\"A\\u007fB\""), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find('\x7f'), std::string::npos) << o.out;
    }
    // A C1 control, U+009B, in the file name that the error member quotes.
    testsupport::Launch how;
    how.cwd = dir.path().string();
    auto o = testsupport::run_program(program("meshlist"), {"--json", "missing\xC2\x9B.3do"}, how);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "{\"error\":\"Couldn't open missing\\u009b.3do\"}\n");
}

// A big listing: far more than a pipe holds, written by the output's writer
// thread while the walk goes on.
void write_big_files(const testsupport::ScratchDir& dir) {
    ObjBuilder object;
    for (int i = 0; i < 60000; ++i) object.record(12, {i, 2, 3, 4});
    object.write(dir.file("big.3do"));
    ObjBuilder track;
    track.tdo("TREE").vertex(0, 0, 0).vertex(100, 0, 0).vertex(0, 100, 0).record(1, {5, 2, 0, 20, 40});
    for (int i = 0; i < 30000; ++i) track.record(15, {i, 2, 3, 4, 5, 6, -1});
    track.write(dir.file("bigtrack.3do"));
}

struct PipeCase {
    const char* tool;
    std::vector<std::string> args;
    std::size_t reads;  // what the reader takes before it closes the pipe
};

// A reader that leaves early, as `| head` does, ends the program as it
// ends any program that writes on: by SIGPIPE, without a word; on Windows,
// which has no such signal, with status 3 and no word either. Whichever
// thread writes: the output's writer thread for the listings, the main
// thread for the lines of an apply and meshconv's help.
TEST(ClosedPipe, EndsTheProgramQuietly) {
    testsupport::ScratchDir dir;
    write_big_files(dir);
    write_hostile_track(dir);
    const std::vector<PipeCase> cases = {
        {"meshlist", {"big.3do"}, 100},
        {"meshlist", {"--json", "big.3do"}, 100},
        {"meshlist", {"--help"}, 0},
        {"meshplace", {"--list", "bigtrack.3do"}, 100},
        {"meshplace", {"--list", "--json", "bigtrack.3do"}, 100},
        {"meshplace", {"--help"}, 0},
        {"meshplace", {"--apply", "--dry-run", "edits.csv", "track.3do"}, 0},
        {"meshconv", {"--help"}, 0},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args[0]);
        testsupport::Launch how;
        how.cwd = dir.path().string();
        how.out_pipe_reads = c.reads;
#ifndef _WIN32
        // The tests' own process ignores SIGPIPE; a shell's programs start with it as the system sets it.
        how.before_exec = [] { std::signal(SIGPIPE, SIG_DFL); };
#endif
        auto o = testsupport::run_program(program(c.tool), c.args, how);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.size(), c.reads);
#ifdef _WIN32
        EXPECT_EQ(o.status, 3);
#else
        EXPECT_EQ(o.signal, SIGPIPE);
#endif
    }
}

// A program started with SIGPIPE ignored asks to be told of a closed pipe
// as of any write error: it gets the write-error message and status 3.
TEST(ClosedPipe, WithTheSignalIgnoredIsAWriteError) {
    SKIP_ON_WINDOWS("there are no signals to ignore");
    testsupport::ScratchDir dir;
    write_big_files(dir);
    const std::vector<std::pair<PipeCase, std::string>> cases = {
        {{"meshlist", {"big.3do"}, 100}, "Couldn't write the listing\n"},
        {{"meshplace", {"--list", "bigtrack.3do"}, 100}, "Couldn't write to standard output\n"},
        {{"meshconv", {"--help"}, 0}, "Couldn't write standard output\n"},
    };
    for (const auto& [c, message] : cases) {
        SCOPED_TRACE(c.tool);
        testsupport::Launch how;
        how.cwd = dir.path().string();
        how.out_pipe_reads = c.reads;
#ifndef _WIN32
        how.before_exec = [] { std::signal(SIGPIPE, SIG_IGN); };
#endif
        auto o = testsupport::run_program(program(c.tool), c.args, how);
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, abnormal(message));
    }
}

}  // namespace
}  // namespace hardening
