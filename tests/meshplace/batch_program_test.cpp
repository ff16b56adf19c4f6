// meshplace --list, --apply, --help and --version run as scripts run them:
// the output, the messages, the exit status and the track file byte for byte.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "objfile/file_access.hpp"
#include "objfile/format.hpp"
#include "objfile/version.hpp"
#include "batch_runs.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

using namespace batchruns;
using objbuild::ObjBuilder;
using testsupport::Outcome;

// A shell command line in `dir`, for jq.
Outcome shell(const testsupport::ScratchDir& dir, const std::string& command) {
    testsupport::Launch how;
    how.cwd = dir.path().string();
    return testsupport::run_program("/bin/sh", {"-c", command}, how);
}

bool have_jq() { return system("command -v jq >/dev/null 2>&1") == 0; }

const std::string header = "data_offset,file_offset,object,x,y,z,h,v1,v2\n";
const std::string bundled_listing = header +
                                    "160,212,\"TREE\",10000,0,5000,0,0,0\n"
                                    "220,272,\"TREE\",-20000,0,12000,90,0,0\n"
                                    "252,304,\"HOUSE\",0,0,-30000,0,0,0\n"
                                    "308,360,\"TREE\",25000,0,25000,180,5,-5\n";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from);
    return text.replace(at, from.size(), to);
}

}  // namespace

TEST(BatchProgram, HelpAndVersionOnStandardOutput) {
    testsupport::ScratchDir dir;
    Outcome help = meshplace(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: meshplace TRACK OBJECT\n"
                             "       meshplace --list [--json] TRACK [OBJECT]\n"
                             "       meshplace --apply [--dry-run] EDITS TRACK\n",
                             0),
              0u)
        << help.out;

    Outcome version = meshplace(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, std::string("meshplace (meshtools) ") + objfile::meshtools_version + "\n");
}

TEST(BatchProgram, EveryOtherArgumentVectorIsTheEditorsAsBefore) {
    const std::string usage = "Usage: meshplace trk3do 3dofile\n" + abort_line;
    const std::string no_track = "Couldn't open 3do file\n" + abort_line;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, usage},
        {{"--list"}, usage},
        {{"--apply", "edits.csv"}, no_track},  // the editor on a track named --apply
        {{"--json", "track"}, no_track},
        {{"-x", "track"}, no_track},
        {{"--list", "--apply", "track"}, usage},
        {{"track", "tree", "--dry-run"}, usage},
        {{"--list", "--list", "track"}, usage},
        {{"--list", "--dry-run", "track"}, usage},
        {{"--apply", "--json", "edits.csv", "track"}, usage},
        {{"--apply", "edits.csv", "track", "tree"}, usage},
        {{"--list", "track", "tree", "house"}, usage},
        {{"--lst", "track", "tree"}, usage},
    };
    for (const auto& [args, err] : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        write_text(dir.file("edits.csv"), header);
        Outcome r = meshplace(dir, args, "\r\r\r\r\r\r\r");
        std::string what = args.empty() ? "no arguments" : args[0] + " ... (" + std::to_string(args.size()) + ")";
        EXPECT_EQ(r.status, 3) << what;
        EXPECT_EQ(r.err, err) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << what;
    }
}

// The command line as users of other tools expect it: -h and -V, options
// after the files, "--" before a file that looks like an option, --help over
// anything else.
TEST(BatchProgram, CommandLineConvention) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    objbuild::write_file(dir.file("-h.3do"), original);
    write_text(dir.file("edits.csv"), header + "160,212,TREE,1,2,3,4,5,6\n");
    const std::string help = meshplace(dir, {"--help"}).out, version = meshplace(dir, {"--version"}).out;
    const std::string json = meshplace(dir, {"--list", "--json", "track"}).out;
    const std::string dry_run = meshplace(dir, {"--apply", "--dry-run", "edits.csv", "track"}).out;
    ASSERT_TRUE(json.starts_with("[\n{\"data_offset\":")) << json;
    ASSERT_TRUE(dry_run.ends_with("1 placement would change; nothing written (dry run)\n")) << dry_run;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    for (const auto& c : std::vector<Case>{
             {{"-h"}, 0, help, ""},
             {{"-V"}, 0, version, ""},
             {{"--help", "track"}, 0, help, ""},  // before, the editor on a track named --help
             {{"--version", "--help"}, 0, help, ""},
             {{"--apply", "--bogus", "edits.csv", "-h"}, 0, help, ""},
             {{"track", "tree", "-V"}, 0, version, ""},
             {{"track", "--list"}, 0, bundled_listing, ""},
             {{"track", "--json", "--list"}, 0, json, ""},
             {{"--list", "--", "-h"}, 0, bundled_listing, ""},
             {{"--apply", "edits.csv", "track", "--dry-run"}, 0, dry_run, ""},
             {{"--dry-run", "edits.csv", "--apply", "track"}, 0, dry_run, ""},
             {{"--", "-h", "nothere"}, 3, "", "Couldn't find nothere\n" + abort_line},  // the editor on the track -h
             {{"--list", "--", "track", "tree", "house"}, 3, "", "Usage: meshplace trk3do 3dofile\n" + abort_line},
         }) {
        Outcome r = meshplace(dir, c.args);
        std::string what = c.args[0] + " ... (" + std::to_string(c.args.size()) + ")";
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << what;
        EXPECT_EQ(objbuild::read_file(dir.file("-h.3do")), original) << what;
    }
}

TEST(BatchProgram, ListsTheBundledTrackAsCsvAndAsJson) {
    testsupport::ScratchDir dir;
    bundled_track(dir);
    Outcome csv = meshplace(dir, {"--list", "track"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, bundled_listing);

    // The object as the editor takes it; the track by any spelling.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--list", "track", "tree"},
                                                                   {"--list", "TRACK.3DO", "TREE.3do"},
                                                                   {"--list", "--", "./Track", "Tree"}}) {
        Outcome trees = meshplace(dir, args);
        EXPECT_EQ(trees.status, 0) << args[1] << trees.err;
        EXPECT_EQ(trees.out, header +
                                 "160,212,\"TREE\",10000,0,5000,0,0,0\n"
                                 "220,272,\"TREE\",-20000,0,12000,90,0,0\n"
                                 "308,360,\"TREE\",25000,0,25000,180,5,-5\n");
    }
    Outcome missing = meshplace(dir, {"--list", "track", "tree.x"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "Couldn't find tree.x\n" + abort_line);
    EXPECT_EQ(missing.out, "");

    Outcome json = meshplace(dir, {"--list", "--json", "track", "house"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "[\n{\"data_offset\":252,\"file_offset\":304,\"object\":\"HOUSE\",\"x\":0,\"y\":0,\"z\":-30000,\"h\":0,"
              "\"v1\":0,\"v2\":0}\n]\n");

    if (!have_jq()) GTEST_SKIP() << "jq is not installed";
    // jq reads the JSON listing, and its CSV of the rows is the CSV listing.
    Outcome from_json = shell(dir, std::string(MESHPLACE_PATH) +
                                       " --list --json track | jq -r '.[] | [.data_offset, .file_offset, .object, "
                                       ".x, .y, .z, .h, .v1, .v2] | @csv'");
    EXPECT_EQ(from_json.status, 0) << from_json.err;
    EXPECT_EQ(header + from_json.out, bundled_listing);
}

TEST(BatchProgram, ListEditApplyChangesExactlyTheEditedBodies) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    std::string listing = meshplace(dir, {"--list", "track"}).out;
    ASSERT_EQ(listing, bundled_listing);
    // One value of the first TREE, two of the last; the name in another case.
    std::string edits = replaced(listing, "160,212,\"TREE\",10000,", "160,212,\"tree\",10500,");
    edits = replaced(edits, "308,360,\"TREE\",25000,0,25000,180,5,-5", "308,360,\"TREE\",25000,0,25000,270,5,0");
    write_text(dir.file("edits.csv"), edits);

    Outcome applied = meshplace(dir, {"--apply", "edits.csv", "track"});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    EXPECT_EQ(applied.out,
              "data offset 160, file offset 212, TREE: x 10000 -> 10500\n"
              "data offset 308, file offset 360, TREE: h 180 -> 270, v2 -5 -> 0\n"
              "2 placements changed\n");
    Bytes expected = with_values(original, {{212, {10500, 0, 5000, 0, 0, 0}}, {360, {25000, 0, 25000, 270, 5, 0}}});
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), expected);

    Outcome relisted = meshplace(dir, {"--list", "track"});
    EXPECT_EQ(relisted.out, replaced(edits, "\"tree\"", "\"TREE\""));

    // The same edits again change nothing, and write nothing.
    Outcome again = meshplace(dir, {"--apply", "edits.csv", "track"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 placements changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), expected);
}

TEST(BatchProgram, JsonEditsChangeTheTrackAsTheSameCsvEditsDo) {
    if (!have_jq()) GTEST_SKIP() << "jq is not installed";
    testsupport::ScratchDir csv_dir, json_dir;
    Bytes original = bundled_track(csv_dir);
    bundled_track(json_dir);
    write_text(csv_dir.file("edits.csv"), "data_offset,object,x,v1\n220,TREE,-1,2147483647\n252,HOUSE,7,-2147483648\n");
    Outcome csv = meshplace(csv_dir, {"--apply", "edits.csv", "track"});
    ASSERT_EQ(csv.status, 0) << csv.err;

    // A script edits the JSON listing and pipes it back.
    Outcome json = shell(json_dir, std::string(MESHPLACE_PATH) + " --list --json track | jq '[.[] | "
                                       "if .data_offset == 220 then .x = -1 | .v1 = 2147483647 "
                                       "elif .data_offset == 252 then .x = 7 | .v1 = -2147483648 else . end]' | " +
                                       MESHPLACE_PATH + " --apply - track");
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, csv.out);
    EXPECT_EQ(csv.out,
              "data offset 220, file offset 272, TREE: x -20000 -> -1, v1 0 -> 2147483647\n"
              "data offset 252, file offset 304, HOUSE: x 0 -> 7, v1 0 -> -2147483648\n"
              "2 placements changed\n");
    Bytes expected =
        with_values(original, {{272, {-1, 0, 12000, 90, 2147483647, 0}}, {304, {7, 0, -30000, 0, -2147483647 - 1, 0}}});
    EXPECT_EQ(objbuild::read_file(csv_dir.file("track.3do")), expected);
    EXPECT_EQ(objbuild::read_file(json_dir.file("track.3do")), expected);
    // The 32-bit ends as the file holds them.
    EXPECT_EQ(std::vector<std::uint8_t>(expected.begin() + 272 + 4 + 16, expected.begin() + 272 + 4 + 20),
              (Bytes{0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(std::vector<std::uint8_t>(expected.begin() + 304 + 4 + 16, expected.begin() + 304 + 4 + 20),
              (Bytes{0x00, 0x00, 0x00, 0x80}));
}

TEST(BatchProgram, AListingAppliedAsItIsChangesNothing) {
    // Names that need quoting or escaping, a name in code page 437, a
    // placement that selects no name (neither listed nor editable).
    ObjBuilder b;
    b.tdo("A,B\"C").tdo("\x8E\xCD\x01" "X").tdo("LINE\nEND").tdo("").vertex(1, 2, 3);
    for (std::int32_t number : {-1, -2, -3, -4, 5, -2}) b.record(15, {number, 2, 3, 4, 5, 6, number});
    testsupport::ScratchDir dir;
    b.write(dir.file("odd.3do"));
    Bytes original = objbuild::read_file(dir.file("odd.3do"));

    Outcome csv = meshplace(dir, {"--list", "odd"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, header +
                           "20,72,\"A,B\"\"C\",-1,2,3,4,5,6\n"
                           "52,104,\"\xC3\x84\xE2\x95\x90\x01X\",-2,2,3,4,5,6\n"
                           "84,136,\"LINE\nEND\",-3,2,3,4,5,6\n"
                           "116,168,\"\",-4,2,3,4,5,6\n"
                           "180,232,\"\xC3\x84\xE2\x95\x90\x01X\",-2,2,3,4,5,6\n");
    Outcome json = meshplace(dir, {"--list", "--json", "odd"});
    ASSERT_EQ(json.status, 0) << json.err;
    write_text(dir.file("odd.csv"), csv.out);
    write_text(dir.file("odd.json"), json.out);
    for (const char* edits : {"odd.csv", "odd.json"}) {
        Outcome r = meshplace(dir, {"--apply", edits, "odd"});
        EXPECT_EQ(r.status, 0) << edits << r.err;
        EXPECT_EQ(r.out, "0 placements changed\n") << edits;
    }
    EXPECT_EQ(objbuild::read_file(dir.file("odd.3do")), original);

    // Rows by those names do apply; the placement of no name is refused.
    write_text(dir.file("named.csv"), "data_offset,object,z\n20,\"a,b\"\"c\",9\n84,\"line\nend\",9\n116,,9\n");
    Outcome named = meshplace(dir, {"--apply", "named.csv", "odd"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out,
              "data offset 20, file offset 72, A,B\"C: z 3 -> 9\n"
              "data offset 84, file offset 136, LINE\nEND: z 3 -> 9\n"
              "data offset 116, file offset 168, : z 3 -> 9\n"
              "3 placements changed\n");
    write_text(dir.file("none.csv"), "data_offset,object,z\n148,\"\",9\n");
    Outcome none = meshplace(dir, {"--apply", "none.csv", "odd"});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, "none.csv:2: the placement at data offset 148 selects no 3DO name\n"
                        "Nothing written: 1 bad row\n" + abort_line);
}

TEST(BatchProgram, BadRowsRefuseTheWholeBatchWithTheirLines) {
    struct Case {
        const char* what;
        std::string edits;
        std::string err;  // before "Nothing written"
        int bad_rows;
    };
    const std::string good = "160,TREE,1\n";  // a good row beside the bad ones: not written either
    const std::vector<Case> cases = {
        {"unknown offset", "data_offset,object,x\n" + good + "161,TREE,1\n99999,TREE,1\n",
         "e:3: no placement begins at data offset 161\n"
         "e:4: no placement begins at data offset 99999\n", 2},
        {"not a placement", "data_offset,object,x\n" + good + "144,SIGNS,1\n116,TREE,1\n",
         "e:3: the record at data offset 144 is of type 3, not a placement\n"
         "e:4: the record at data offset 116 is of type 1, not a placement\n", 2},
        {"wrong name", "data_offset,object,x\n" + good + "252,TREE,1\n220,TREES,1\n",
         "e:3: the placement at data offset 252 places \"HOUSE\", not \"TREE\"\n"
         "e:4: the placement at data offset 220 places \"TREE\", not \"TREES\"\n", 2},
        {"values outside 32 bits", "data_offset,object,x,v2\n" + good.substr(0, 10) + ",0\n220,TREE,2147483648,0\n252,HOUSE,0,-2147483649\n",
         "e:3: x 2147483648 is outside 32 bits\n"
         "e:4: v2 -2147483649 is outside 32 bits\n", 2},
        {"malformed lines", "data_offset,object,x\n" + good + "220,TREE\n252,\"HOUSE,1\n",
         "e:3: 2 fields where the header line has 3\n"
         "e:4: a field in double quotes does not end\n", 2},
        {"named twice, wrong file offset", "data_offset,file_offset,object,x\n160,212,TREE,1\n160,212,TREE,2\n220,271,TREE,1\n",
         "e:3: data offset 160 is named again (first on line 2)\n"
         "e:4: file offset 271 is not that of data offset 220 (272)\n", 2},
        {"bad header", "data_offset,object,X\n" + good, "e:1: header line: unknown column \"X\"\n", 1},
        {"JSON", "[{\"data_offset\":160,\"object\":\"TREE\",\"x\":1},\n{\"data_offset\":252,\"object\":\"TREE\"},\n{\"x\":1}]",
         "e:2: the placement at data offset 252 places \"HOUSE\", not \"TREE\"\n"
         "e:3: no data_offset\n", 2},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        write_text(dir.file("e"), c.edits);
        Outcome r = meshplace(dir, {"--apply", "e", "track"});
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.err, c.err + "Nothing written: " + std::to_string(c.bad_rows) +
                             (c.bad_rows == 1 ? " bad row\n" : " bad rows\n") + abort_line)
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << c.what;
        // A dry run finds the same faults.
        Outcome dry = meshplace(dir, {"--apply", "--dry-run", "e", "track"});
        EXPECT_EQ(dry.err, r.err) << c.what;
    }
}

TEST(BatchProgram, DryRunShowsWhatWouldChangeAndWritesNothing) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    write_text(dir.file("edits.csv"), "data_offset,object,y,z\n160,TREE,0,5000\n252,HOUSE,1,2\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--apply", "--dry-run", "edits.csv", "track"},
                                                                   {"--dry-run", "--apply", "edits.csv", "track"}}) {
        Outcome r = meshplace(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "data offset 252, file offset 304, HOUSE: y 0 -> 1, z -30000 -> 2\n"
                  "1 placement would change; nothing written (dry run)\n");
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
    }
}

TEST(BatchProgram, TrackLockedByAnEditorIsRefused) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    write_text(dir.file("edits.csv"), "data_offset,object,x\n160,TREE,1\n");
    auto editor = objfile::FileHandle::open_existing(dir.file("track.3do"), objfile::FileHandle::Access::read_write);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->try_lock(), objfile::FileHandle::Lock::taken);

    Outcome refused = meshplace(dir, {"--apply", "edits.csv", "track"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "Couldn't lock 3do file: another meshplace is editing it\n" + abort_line);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);

    editor.reset();
    Outcome later = meshplace(dir, {"--apply", "edits.csv", "track"});
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), with_values(original, {{212, {1, 0, 5000, 0, 0, 0}}}));
}

TEST(BatchProgram, AFaultInTheTrackEndsTheListingCleanlyAndRefusesEdits) {
    testsupport::ScratchDir dir;
    ObjBuilder b;
    b.tdo("TREE").vertex(0, 0, 0).record(15, {1, 2, 3, 4, 5, 6, -1}).word(0x80010001);
    b.write(dir.file("bad.3do"));
    Bytes original = objbuild::read_file(dir.file("bad.3do"));

    Outcome csv = meshplace(dir, {"--list", "bad"});
    EXPECT_EQ(csv.status, 3);
    EXPECT_EQ(csv.out, header + "20,48,\"TREE\",1,2,3,4,5,6\n");
    EXPECT_EQ(csv.err, "Unknown value\n" + abort_line);
    Outcome json = meshplace(dir, {"--list", "--json", "bad"});
    EXPECT_EQ(json.status, 3);
    EXPECT_EQ(json.out,
              "[\n{\"data_offset\":20,\"file_offset\":48,\"object\":\"TREE\",\"x\":1,\"y\":2,\"z\":3,\"h\":4,\"v1\":5,"
              "\"v2\":6}\n]\n");

    write_text(dir.file("edits.csv"), "data_offset,object,x\n20,TREE,7\n");
    Outcome applied = meshplace(dir, {"--apply", "edits.csv", "bad"});
    EXPECT_EQ(applied.status, 3);
    EXPECT_EQ(applied.err, "Unknown value\n" + abort_line);
    EXPECT_EQ(applied.out, "");
    EXPECT_EQ(objbuild::read_file(dir.file("bad.3do")), original);
}

TEST(BatchProgram, EditsFromStandardInputOrAMissingFile) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    Outcome missing = meshplace(dir, {"--apply", "nope.csv", "track"});
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "Couldn't read edits file nope.csv: No such file or directory\n" + abort_line);
    Outcome bad_input = meshplace(dir, {"--apply", "-", "track"}, "data_offset,object\n1,TREE\n");
    EXPECT_EQ(bad_input.err, "(standard input):2: no placement begins at data offset 1\nNothing written: 1 bad row\n" +
                                 abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);

#ifndef _WIN32
    // Edits that cannot be read at all fail before the track is looked at.
    std::filesystem::create_directory(dir.file("edits.d"));
    Outcome unreadable = meshplace(dir, {"--apply", "edits.d", "no-track"});
    EXPECT_EQ(unreadable.status, 3);
    EXPECT_EQ(unreadable.err, "Couldn't read edits file edits.d: Is a directory\n" + abort_line);
#endif

    Outcome piped = meshplace(dir, {"--apply", "-", "track"}, "data_offset,object,h\r\n220,TREE,45\r\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "data offset 220, file offset 272, TREE: h 90 -> 45\n1 placement changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), with_values(original, {{272, {-20000, 0, 12000, 45, 0, 0}}}));
}

TEST(BatchProgram, AnInterruptedApplyEndsWithStatus3AndHasPrintedWhatItWrote) {
    SKIP_ON_WINDOWS("POSIX signals sent with kill");
#ifndef _WIN32
    // Enough placements that the run is still writing when the signal comes.
    constexpr int count = 50000;
    ObjBuilder b;
    b.tdo("TREE").vertex(0, 0, 0);
    std::string edits = "data_offset,object,x\n";
    for (int i = 0; i < count; ++i) {
        edits += std::to_string(b.data_size()) + ",TREE,1\n";
        b.record(15, {0, 0, 0, 0, 0, 0, -1});
    }
    testsupport::ScratchDir dir;
    b.write(dir.file("big.3do"));
    Bytes original = objbuild::read_file(dir.file("big.3do"));
    write_text(dir.file("edits.csv"), edits);

    testsupport::Launch how;
    how.cwd = dir.path().string();
    how.out_path = dir.file("out");
    testsupport::Program run(MESHPLACE_PATH, {"--apply", "edits.csv", "big"}, how);
    // The signal comes while the batch is written (its journal is there) or
    // while its lines are printed.
    for (int i = 0; i < 50000 && !std::filesystem::exists(dir.file("big.3do-journal")) &&
                    testsupport::read_text(dir.file("out")).find('\n') == std::string::npos;
         ++i)
        usleep(200);
    kill(run.pid(), SIGINT);
    Outcome r = run.wait();
    EXPECT_EQ(r.status, 3) << "the run ended before the signal";
    EXPECT_EQ(r.err, "Interrupted\n" + abort_line);

    // The lines are printed once the whole batch is on the disk and its
    // journal gone: those printed are a part of it, in file order. Cut off
    // before, the batch printed nothing, and its next writer rolls it back.
    std::string out = testsupport::read_text(dir.file("out"));
    std::size_t lines = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
    ASSERT_LE(lines, static_cast<std::size_t>(count));
    std::string expected_lines;
    for (std::size_t i = 0; i < lines; ++i)
        expected_lines += "data offset " + std::to_string(20 + 32 * i) + ", file offset " + std::to_string(48 + 32 * i) +
                          ", TREE: x 0 -> 1\n";
    EXPECT_EQ(out, expected_lines);
    const bool hot = std::filesystem::exists(dir.file("big.3do-journal"));
    // The batch undoes itself before the signal ends it: no journal is left.
    EXPECT_FALSE(hot);
    if (hot) {
        write_text(dir.file("noop.csv"), "data_offset,object,x\n");
        Outcome next = meshplace(dir, {"--apply", "noop.csv", "big"});
        // Cut off while its journal was written, the batch had changed nothing.
        EXPECT_TRUE(next.err == "Rolled back an interrupted batch: 50000 placements of big.3do as they were before it\n" ||
                    next.err == "Removed the journal of a batch that was interrupted before it changed big.3do\n")
            << next.err;
    }
    Bytes after = objbuild::read_file(dir.file("big.3do"));
    Bytes edited = original;
    for (std::size_t i = 0; i < count; ++i) edited[20 + 8 + 20 + 32 * i + 4] = 1;
    // Not hot and nothing printed: cut off before its journal was made (a
    // slow machine reads the edits that long), or after the batch was done
    // and before its first line; either way entirely before or after.
    if (hot)
        EXPECT_TRUE(after == original) << "rolled back, " << lines << " lines";
    else if (lines > 0)
        EXPECT_TRUE(after == edited) << "done, " << lines << " lines";
    else
        EXPECT_TRUE(after == original || after == edited) << "neither before nor after the batch";
#endif
}

TEST(BatchProgram, ManyBadRowsShowTheFirst20ThenHowManyMore) {
    // Rows the reader refuses, rows that name no placement, a row whose
    // placement places another object (found only on the walk, on line 3):
    // the messages come in line order whoever found them.
    auto edits_with = [](int bad_rows) {
        std::string edits = "data_offset,object,x\n160,TREE,1\n252,TREE,1\n";
        for (int i = 1; i < bad_rows; ++i) edits += i % 2 ? std::to_string(1000000 + i) + ",TREE,1\n" : "220,TREE\n";
        return edits;
    };
    auto message = [](int line) {
        if (line == 3) return std::string("e:3: the placement at data offset 252 places \"HOUSE\", not \"TREE\"\n");
        int i = line - 3;
        return "e:" + std::to_string(line) + ": " +
               (i % 2 ? "no placement begins at data offset " + std::to_string(1000000 + i)
                      : std::string("2 fields where the header line has 3")) +
               "\n";
    };
    const std::vector<std::pair<int, std::string>> cases = {
        {19, ""}, {20, ""}, {21, "\xE2\x80\xA6 and 1 more bad row\n"}, {200000, "\xE2\x80\xA6 and 199980 more bad rows\n"}};
    for (const auto& [bad_rows, more] : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        write_text(dir.file("e"), edits_with(bad_rows));
        Outcome r = meshplace(dir, {"--apply", "e", "track"});
        std::string shown;
        for (int line = 3; line < 3 + std::min(bad_rows, 20); ++line) shown += message(line);
        EXPECT_EQ(r.status, 3) << bad_rows;
        EXPECT_EQ(r.err, shown + more + "Nothing written: " + std::to_string(bad_rows) + " bad rows\n" + abort_line)
            << bad_rows;
        EXPECT_EQ(r.out, "") << bad_rows;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << bad_rows;
    }
}

TEST(BatchProgram, JunkHeadersGiveShortMessages) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(20 << 20, 'j') + "\n" + header, "e:1: header line: longer than 65536 bytes\n"},
        {"data_offset,object," + std::string(60000, '\x1B') + "\n",
         "e:1: header line: unknown column \"" + [] {
             std::string escapes;
             for (int i = 0; i < 32; ++i) escapes += "\\x1B";  // the first 32 bytes
             return escapes;
         }() + "\"" + ellipsis + "\n"},
    };
    for (const auto& [edits, err] : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        write_text(dir.file("e"), edits);
        Outcome r = meshplace(dir, {"--apply", "e", "track"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, err + "Nothing written: 1 bad row\n" + abort_line);
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
    }
}

TEST(BatchProgram, TheObjectColumnTakesTheNameAsTheEditorDoes) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    write_text(dir.file("e.csv"), "data_offset,object,x\n160,tree.3do,1\n220,TREE.3DO,2\n252,house.3Do,3\n308,\"Tree\",4\n");
    Outcome r = meshplace(dir, {"--apply", "e.csv", "track"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "data offset 160, file offset 212, TREE: x 10000 -> 1\n"
              "data offset 220, file offset 272, TREE: x -20000 -> 2\n"
              "data offset 252, file offset 304, HOUSE: x 0 -> 3\n"
              "data offset 308, file offset 360, TREE: x 25000 -> 4\n"
              "4 placements changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")),
              with_values(original, {{212, {1, 0, 5000, 0, 0, 0}}, {272, {2, 0, 12000, 90, 0, 0}},
                                     {304, {3, 0, -30000, 0, 0, 0}}, {360, {4, 0, 25000, 180, 5, -5}}}));

    // Only ".3do" is taken off, as the editor takes it off.
    write_text(dir.file("bad.json"), "[{\"data_offset\":160,\"object\":\"tree.x\"},\n{\"data_offset\":220,\"object\":\"tree.3d\"},\n"
                                     "{\"data_offset\":252,\"object\":\"tree.3do\"}]");
    Outcome bad = meshplace(dir, {"--apply", "bad.json", "track"});
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.err,
              "bad.json:1: the placement at data offset 160 places \"TREE\", not \"tree.x\"\n"
              "bad.json:2: the placement at data offset 220 places \"TREE\", not \"tree.3d\"\n"
              "bad.json:3: the placement at data offset 252 places \"HOUSE\", not \"tree.3do\"\n"
              "Nothing written: 3 bad rows\n" + abort_line);
}

// A name in code page 437 can be typed as the listing shows it (UTF-8) or
// as its bytes, by the listing and by the editor.
TEST(BatchProgram, TheObjectArgumentTakesTheNameAsTheListingShowsIt) {
    ObjBuilder b;
    b.tdo("\x8E\xCD" "X").tdo("\xC3\x84").tdo("TREE").vertex(1, 2, 3);
    for (std::int32_t number : {-1, -2, -3, -1}) b.record(15, {number, 2, 3, 4, 5, 6, number});
    testsupport::ScratchDir dir;
    b.write(dir.file("odd.3do"));
    const std::string first = "20,64,\"\xC3\x84\xE2\x95\x90X\",-1,2,3,4,5,6\n116,160,\"\xC3\x84\xE2\x95\x90X\",-1,2,3,4,5,6\n";
    const std::string second = "52,96,\"\xE2\x94\x9C\xC3\xA4\",-2,2,3,4,5,6\n";  // the bytes C3 84 in code page 437
    std::vector<std::pair<std::string, std::string>> cases = {
        {"\xC3\x84\xE2\x95\x90X", first},         // as listed
        {"\xC3\x84\xE2\x95\x90x.3do", first},     // as listed, as the editor takes it
        {"\xC3\x84", second},                       // the bytes first: they are listed as a name
        {"\xE2\x94\x9C\xC3\xA4", second},            // as listed
    };
#ifndef _WIN32
    // (Windows arguments are Unicode text: bytes that are no UTF-8 cannot be given.)
    cases.push_back({"\x8E\xCDX", first});  // the bytes
#endif
    for (const auto& [object, listed] : cases) {
        Outcome r = meshplace(dir, {"--list", "odd", object});
        EXPECT_EQ(r.status, 0) << object << r.err;
        EXPECT_EQ(r.out, header + listed) << object;
    }
    for (const std::string object : {"\xC3\xA4\xE2\x95\x90X", "\xE2\x95\x90", "\xE2\x98\xBA"}) {  // ä═X, ═, ☺
        Outcome r = meshplace(dir, {"--list", "odd", object});
        EXPECT_EQ(r.status, 3) << object;
        EXPECT_EQ(r.err, "Couldn't find " + object + "\n" + abort_line);
    }

    // The editor, keys piped: both placements of the name, x set to 7 each.
    Outcome edited = meshplace(dir, {"odd", "\xC3\x84\xE2\x95\x90X"}, "7\r\r\r\r\r\r\r7\r\r\r\r\r\r\r");
    EXPECT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(meshplace(dir, {"--list", "odd", "\xC3\x84\xE2\x95\x90X"}).out,
              header + "20,64,\"\xC3\x84\xE2\x95\x90X\",7,2,3,4,5,6\n116,160,\"\xC3\x84\xE2\x95\x90X\",7,2,3,4,5,6\n");
}

#ifndef _WIN32
namespace {

// Runs a shell command line in `dir` whose memory is bounded, so that a
// reader whose memory grows without bound fails at once instead of taking
// the machine's. (The sanitizers' runtime reserves more address space than
// such a bound allows: it is told to bound the memory it uses instead.)
Outcome bounded_shell(const testsupport::ScratchDir& dir, const std::string& command) {
    testsupport::Launch how;
    how.cwd = dir.path().string();
    how.before_exec = [] {
#ifdef __SANITIZE_ADDRESS__
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string bounded = std::string(options ? options : "") + ":hard_rss_limit_mb=1024";
        setenv("ASAN_OPTIONS", bounded.c_str(), 1);
#else
        rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
    };
    return testsupport::run_program("/bin/sh", {"-c", command}, how);
}

}  // namespace
#endif

// Inputs without end, as a device or a pipe gives them: the reading ends
// at the bound with its message, and nothing is written.
TEST(BatchProgram, EndlessEditsEndAtTheBound) {
    SKIP_ON_WINDOWS("/dev/zero, pipes from yes and a bound on memory");
#ifndef _WIN32
    const std::string program = MESHPLACE_PATH;
    const std::string too_long = "row longer than 65536 bytes; nothing after it is read";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ln -s /dev/zero zero.csv && exec " + program + " --apply zero.csv track",
         "zero.csv:1: header line: longer than 65536 bytes\nNothing written: 1 bad row\n"},
        {"{ echo data_offset,object,x; echo 160,TREE,1; yes , | tr -d '\\n'; } 2>/dev/null | " + program + " --apply - track",
         "(standard input):3: " + too_long + "\nNothing written: 1 bad row\n"},
        {"{ printf '[{\"object\":\"'; yes a | tr -d '\\n'; } 2>/dev/null | " + program + " --apply - track",
         "(standard input):1: a string or number longer than 65536 bytes; nothing after it is read\n"
         "Nothing written: 1 bad row\n"},
        {"yes [ 2>/dev/null | " + program + " --apply - track",
         "(standard input):2: a row must be an object\n"
         "(standard input):65: arrays and objects nested deeper than 64; nothing after them is read\n"
         "Nothing written: 2 bad rows\n"},
    };
    for (const auto& [command, err] : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        Outcome r = bounded_shell(dir, command);
        EXPECT_EQ(r.status, 3) << command;
        EXPECT_EQ(r.err, err + abort_line) << command;
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << command;
    }
#endif
}

// Rows that name a million distinct offsets, none of a placement: only the
// bad rows shown are kept.
TEST(BatchProgram, AMillionRowsAreCheckedInBoundedMemory) {
    SKIP_ON_WINDOWS("a bound on memory");
#ifndef _WIN32
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    Outcome r = bounded_shell(dir, "{ echo data_offset,object; seq -f '%.0f,TREE' 1000 1000999; } | " +
                                       std::string(MESHPLACE_PATH) + " --apply - track");
    EXPECT_EQ(r.status, 3);
    std::string shown;
    for (int i = 0; i < 20; ++i)
        shown += "(standard input):" + std::to_string(i + 2) + ": no placement begins at data offset " + std::to_string(1000 + i) + "\n";
    EXPECT_EQ(r.err, shown + "\xE2\x80\xA6 and 999980 more bad rows\nNothing written: 1000000 bad rows\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
#endif
}

// The rollback journal of an apply, met by the real program: killed at each
// step of a batch (strace delivers SIGKILL as the program enters the system
// call), the track's next writer finds it entirely as before or entirely as
// after the batch, and says so when it rolls a batch back.
#ifndef _WIN32
namespace {

bool have_strace() { return system("command -v strace >/dev/null 2>&1") == 0; }

const std::string three_edits = "data_offset,object,x\n160,TREE,1\n220,TREE,2\n308,TREE,3\n";

// The bundled track after `three_edits`.
Bytes edited_track(const Bytes& original) {
    return with_values(original, {{212, {1, 0, 5000, 0, 0, 0}}, {272, {2, 0, 12000, 90, 0, 0}}, {360, {3, 0, 25000, 180, 5, -5}}});
}

// The leak check of a sanitizer build cannot run under a tracer.
const std::string untraced_leaks = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";

std::string traced_apply(const std::string& strace_options) {
    return untraced_leaks + "exec strace -f -qq -o /dev/null " + strace_options + " '" MESHPLACE_PATH "' --apply edits.csv track";
}

// A scratch folder with the bundled track, `three_edits` in edits.csv and
// rows that change nothing in noop.csv.
struct ThreeEditsBeside {
    testsupport::ScratchDir dir;
    const Bytes original = bundled_track(dir);
    ThreeEditsBeside() {
        write_text(dir.file("edits.csv"), three_edits);
        write_text(dir.file("noop.csv"), "data_offset,object,x\n");
    }
};

}  // namespace
#endif

TEST(BatchJournal, AKilledBatchIsFoundEntirelyBeforeOrEntirelyAfter) {
    SKIP_ON_WINDOWS("strace kills the program at its system calls");
#ifndef _WIN32
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    struct Step {
        const char* when;
        const char* inject;  // strace's, at which SIGKILL comes; empty: not killed
        bool after;          // the next writer finds the batch done
    };
    // The batch's calls in order: the journal written (pwrite64 1) and
    // flushed (fsync 1) with its directory (fsync 2), the three bodies
    // (pwrite64 2 to 4), the track flushed (fsync 3), the journal removed
    // (unlink) and its directory flushed (fsync 4).
    const Step steps[] = {
        {"while the journal is written", "pwrite64:signal=KILL:when=1", false},
        {"before the journal is flushed", "fsync:signal=KILL:when=1", false},
        {"before the journal's directory is flushed", "fsync:signal=KILL:when=2", false},
        {"before the first body is written", "pwrite64:signal=KILL:when=2", false},
        {"between two bodies", "pwrite64:signal=KILL:when=3", false},
        {"before the track is flushed", "fsync:signal=KILL:when=3", false},
        {"before the journal is removed", "unlink:signal=KILL:when=1", false},
        {"after the journal is removed", "fsync:signal=KILL:when=4", true},
        {"not at all", "", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("killed ") + step.when);
        ThreeEditsBeside scratch;
        const testsupport::ScratchDir& dir = scratch.dir;
        const Bytes& original = scratch.original;
        std::string inject = *step.inject ? std::string("-e trace=pwrite64,fsync,unlink -e inject=") + step.inject : "";
        Outcome killed = shell(dir, traced_apply(inject));
        const bool hot = std::filesystem::exists(dir.file("track.3do-journal"));
        if (*step.inject) {
            EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
            EXPECT_EQ(killed.out, "") << "no line before the batch is done";
        } else {
            EXPECT_EQ(killed.status, 0) << killed.err;
        }
        EXPECT_EQ(hot, !step.after);

        // Readers only say that a batch is pending, and change nothing.
        const Bytes as_left = objbuild::read_file(dir.file("track.3do"));
        const std::string pending = hot ? "An interrupted batch is pending in track.3do: its next edit rolls it back\n" : "";
        Outcome listed = meshplace(dir, {"--list", "track"});
        EXPECT_EQ(listed.err, pending);
        testsupport::Launch in_dir;
        in_dir.cwd = dir.path().string();
        Outcome by_meshlist = testsupport::run_program(MESHLIST_PATH, {"track.3do"}, in_dir);
        EXPECT_EQ(by_meshlist.status, 0);
        EXPECT_EQ(by_meshlist.err, pending);
        Outcome by_meshconv = testsupport::run_program(MESHCONV_PATH, {"track.3do"}, in_dir);
        EXPECT_EQ(by_meshconv.status, 0);
        EXPECT_EQ(by_meshconv.err, pending);
        EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == as_left);
        EXPECT_EQ(std::filesystem::exists(dir.file("track.3do-journal")), hot);

        // The next writer, though its rows change nothing, rolls it back.
        Outcome next = meshplace(dir, {"--apply", "noop.csv", "track"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.out, "0 placements changed\n");
        if (!hot) EXPECT_EQ(next.err, "");
        else if (std::string(step.when) == "while the journal is written")
            EXPECT_EQ(next.err, "Removed the journal of a batch that was interrupted before it changed track.3do\n");
        else
            EXPECT_EQ(next.err, "Rolled back an interrupted batch: 3 placements of track.3do as they were before it\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("track.3do-journal")));
        EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == (step.after ? edited_track(original) : original));
    }
#endif
}

// An ending signal (Ctrl-C, kill, a closed terminal) at each step of a
// batch, delivered by strace as the program enters the call: before the
// journal is removed it undoes the batch, the journal removed, the bodies
// written rolled back; after, the batch is done. Either way the run ends
// as the signal ends it, and leaves no journal.
TEST(BatchJournal, AnEndingSignalUndoesTheBatchUntilItsJournalIsRemoved) {
    SKIP_ON_WINDOWS("strace sends the signals at the program's system calls");
#ifndef _WIN32
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    struct Step {
        const char* when;
        const char* inject;  // strace's
        const char* line;    // the signal's line on standard error
        bool after;          // the batch is done
    };
    // The calls in order, as in the kill table above.
    const Step steps[] = {
        {"while the journal is written", "pwrite64:signal=INT:when=1", "Interrupted", false},
        {"before the journal is flushed", "fsync:signal=TERM:when=1", "Terminated", false},
        {"before the journal's directory is flushed", "fsync:signal=HUP:when=2", "Hangup", false},
        {"before the first body is written", "pwrite64:signal=INT:when=2", "Interrupted", false},
        {"between two bodies", "pwrite64:signal=TERM:when=3", "Terminated", false},
        {"before the track is flushed", "fsync:signal=HUP:when=3", "Hangup", false},
        {"before the journal is removed", "unlink:signal=INT:when=1", "Interrupted", true},
        {"after the journal is removed", "fsync:signal=INT:when=4", "Interrupted", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("signal ") + step.when);
        ThreeEditsBeside scratch;
        const testsupport::ScratchDir& dir = scratch.dir;
        const Bytes& original = scratch.original;
        Outcome r = shell(dir, traced_apply(std::string("-e trace=pwrite64,fsync,unlink -e inject=") + step.inject));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, std::string(step.line) + "\n" + abort_line);
        EXPECT_EQ(r.out, "") << "no line before the batch is done";
        EXPECT_FALSE(std::filesystem::exists(dir.file("track.3do-journal")));
        EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == (step.after ? edited_track(original) : original));

        // Nothing is left for the next writer to roll back.
        Outcome next = meshplace(dir, {"--apply", "noop.csv", "track"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.err, "");
    }
#endif
}

// A journal longer than the block it is written and read in: its header
// goes last, so that one cut off after its first block is never taken for
// whole; one that is whole is copied back block by block.
TEST(BatchJournal, AJournalOfManyBlocksCutOffIsNeverTakenForWhole) {
    SKIP_ON_WINDOWS("strace kills the program at its system calls");
#ifndef _WIN32
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    constexpr int count = 5000;  // 36 bytes a journal entry: three blocks of 64 KiB
    ObjBuilder b;
    b.tdo("TREE").vertex(0, 0, 0);
    std::string edits = "data_offset,object,x\n";
    for (int i = 0; i < count; ++i) {
        edits += std::to_string(b.data_size()) + ",TREE,1\n";
        b.record(15, {0, 0, 0, 0, 0, 0, -1});
    }
    struct Step {
        const char* when;
        const char* inject;
        bool killed;        // else interrupted
        const char* found;  // what the next writer says
    };
    const std::string removed = "Removed the journal of a batch that was interrupted before it changed track.3do\n";
    const std::string rolled_back = "Rolled back an interrupted batch: 5000 placements of track.3do as they were before it\n";
    const Step steps[] = {
        {"killed after its first block", "pwrite64:signal=KILL:when=2", true, removed.c_str()},
        {"killed before its header is written", "pwrite64:signal=KILL:when=4", true, removed.c_str()},
        {"killed before the track is flushed", "fsync:signal=KILL:when=3", true, rolled_back.c_str()},
        {"interrupted after its first block", "pwrite64:signal=INT:when=2", false, ""},
        {"interrupted before the track is flushed", "fsync:signal=INT:when=3", false, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.when);
        testsupport::ScratchDir dir;
        b.write(dir.file("track.3do"));
        const Bytes original = objbuild::read_file(dir.file("track.3do"));
        write_text(dir.file("edits.csv"), edits);
        write_text(dir.file("noop.csv"), "data_offset,object,x\n");
        Outcome r = shell(dir, traced_apply(std::string("-e trace=pwrite64,fsync -e inject=") + step.inject));
        EXPECT_EQ(r.out, "");
        if (step.killed) {
            EXPECT_EQ(r.signal, SIGKILL) << r.err;
            EXPECT_TRUE(std::filesystem::exists(dir.file("track.3do-journal")));
        } else {
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "Interrupted\n" + abort_line);
            EXPECT_FALSE(std::filesystem::exists(dir.file("track.3do-journal")));
        }
        Outcome next = meshplace(dir, {"--apply", "noop.csv", "track"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(next.err, step.found);
        EXPECT_FALSE(std::filesystem::exists(dir.file("track.3do-journal")));
        EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == original);
    }
#endif
}

TEST(BatchJournal, ABatchFlushesTheJournalAndTheTrackOnceEach) {
    SKIP_ON_WINDOWS("strace counts the flushes");
#ifndef _WIN32
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    testsupport::ScratchDir dir;
    const Bytes original = bundled_track(dir);
    write_text(dir.file("edits.csv"), three_edits);
    Outcome r = shell(dir, untraced_leaks + "exec strace -f -qq -y -o flushes -e trace=fsync,fdatasync,sync_file_range,msync '" MESHPLACE_PATH
                           "' --apply edits.csv track");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == edited_track(original));
    std::string log = testsupport::read_text(dir.file("flushes"));
    auto count = [&log](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // Each flush shows the file it flushed: the journal, the track, or their directory.
    EXPECT_EQ(count("-journal>"), 1u) << log;
    EXPECT_EQ(count("track.3do>"), 1u) << log;
    EXPECT_EQ(count("("), 4u) << "the journal, the track and the directory twice:\n" << log;
#endif
}

TEST(BatchJournal, ASecondEditorMeetsTheLockWhileABatchRuns) {
    SKIP_ON_WINDOWS("strace holds the batch at its flush");
#ifndef _WIN32
    if (!have_strace()) GTEST_SKIP() << "strace is not installed";
    testsupport::ScratchDir dir;
    const Bytes original = bundled_track(dir);
    write_text(dir.file("edits.csv"), three_edits);
    write_text(dir.file("other.csv"), "data_offset,object,x\n160,TREE,7\n");
    // The batch waits a second before the track's flush: its bodies are
    // written, its journal is there.
    testsupport::Launch how;
    how.cwd = dir.path().string();
    testsupport::Program batch("/bin/sh", {"-c", traced_apply("-e trace=fsync -e inject=fsync:delay_enter=1000000:when=3")}, how);
    for (int i = 0; i < 3000 && !std::filesystem::exists(dir.file("track.3do-journal")); ++i) usleep(1000);
    ASSERT_TRUE(std::filesystem::exists(dir.file("track.3do-journal")));

    Outcome second = meshplace(dir, {"--apply", "other.csv", "track"});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "Couldn't lock 3do file: another meshplace is editing it\n" + abort_line);
    objbuild::write_file(dir.file("tree.3do"), objbuild::read_file(std::string(MESHTOOLS_SOURCE_DIR) + "/examples/tree.3do"));
    Outcome editor = meshplace(dir, {"track", "tree"});
    EXPECT_EQ(editor.status, 3);
    EXPECT_EQ(editor.err, "Couldn't lock 3do file: another meshplace is editing it\n" + abort_line);
    Outcome dry = meshplace(dir, {"--dry-run", "--apply", "other.csv", "track"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "An interrupted batch is pending in track.3do: its next edit rolls it back\n");

    Outcome done = batch.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "data offset 160, file offset 212, TREE: x 10000 -> 1\n"
                        "data offset 220, file offset 272, TREE: x -20000 -> 2\n"
                        "data offset 308, file offset 360, TREE: x 25000 -> 3\n3 placements changed\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("track.3do-journal")));
    EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == edited_track(original));
#endif
}

TEST(BatchJournal, AFolderThatCannotHoldAJournalIsEditedPlacementByPlacement) {
    SKIP_ON_WINDOWS("a test cannot mount a file system of its own");
#ifndef _WIN32
    // A writable track in a read-only folder: a small file system mounted
    // read only, with the track bound onto a name in it.
    testsupport::ScratchDir dir;
    const Bytes original = bundled_track(dir);
    const std::string folder = dir.file("ro");
    std::filesystem::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a file system here (needs root)";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    };
    Unmount folder_mount{folder};
    write_text(folder + "/track.3do", "");
    write_text(folder + "/edits.csv", three_edits);
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ASSERT_EQ(::mount(dir.file("track.3do").c_str(), (folder + "/track.3do").c_str(), nullptr, MS_BIND, nullptr), 0);
    Unmount track_mount{folder + "/track.3do"};

    testsupport::Launch how;
    how.cwd = folder;
    Outcome r = testsupport::run_program(MESHPLACE_PATH, {"--apply", "edits.csv", "track"}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "The folder of track.3do cannot hold a journal (Read-only file system): this batch is not "
                     "atomic there, each placement is written on its own\n");
    EXPECT_EQ(r.out, "data offset 160, file offset 212, TREE: x 10000 -> 1\n"
                     "data offset 220, file offset 272, TREE: x -20000 -> 2\n"
                     "data offset 308, file offset 360, TREE: x 25000 -> 3\n3 placements changed\n");
    EXPECT_TRUE(objbuild::read_file(dir.file("track.3do")) == edited_track(original));
#endif
}
