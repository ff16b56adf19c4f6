// The editor's whole run on the headless kit: keys come from a script, every
// screen is recorded when a key is awaited, and the track file is compared
// byte for byte afterwards.
#include "meshplace/editor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "meshplace/headless.hpp"
#include "objfile/format.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using namespace meshplace;
using objbuild::ObjBuilder;

namespace {

// Scripted keys; the screen's first nine rows are recorded at every wait.
class RecordingBackend : public Backend {
public:
    explicit RecordingBackend(std::string keys) : keys_(HeadlessBackend::script(std::move(keys))) {}
    void show(const Console& console) override {
        std::string screen;
        for (int row = 1; row <= 9; ++row) screen += console.text(row) + "\n";
        if (screens.empty() || screens.back() != screen) screens.push_back(screen);
    }
    std::optional<std::uint16_t> wait_key() override { return keys_.wait_key(); }
    void restore() override {}
    std::vector<std::string> screens;

private:
    HeadlessBackend keys_;
};

struct EditorRun {
    int status = -1;
    std::string err;
    std::vector<std::string> screens;
};

// Runs `change` just before the key numbered `at` (from 0) is handed over,
// as another program would while the editor waits for the user.
class ChangingBackend : public RecordingBackend {
public:
    ChangingBackend(std::string keys, std::size_t at, std::function<void()> change)
        : RecordingBackend(std::move(keys)), at_(at), change_(std::move(change)) {}
    std::optional<std::uint16_t> wait_key() override {
        if (handed_++ == at_) change_();
        return RecordingBackend::wait_key();
    }

private:
    std::size_t at_, handed_ = 0;
    std::function<void()> change_;
};

EditorRun run_editor_on(RecordingBackend& backend, const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    Kit kit(backend, out);
    EditorRun r;
    r.status = run_kit(kit, err, [&](Kit& k) { edit_track(k, args); });
    r.err = err.text;
    r.screens = backend.screens;
    return r;
}

EditorRun run_editor(const std::vector<std::string>& args, std::string keys) {
    RecordingBackend backend(std::move(keys));
    return run_editor_on(backend, args);
}

const std::string enter6 = "\r\r\r\r\r\r";
const std::string home = std::string("\0\x47", 2), end_key = std::string("\0\x4f", 2),
                  del = std::string("\0\x53", 2), right = std::string("\0\x4d", 2),
                  page_down = std::string("\0\x51", 2);

// TREE placed three times between other records, HOUSE once.
ObjBuilder track() {
    ObjBuilder b;
    b.mip("TEX").tdo("TREE").tdo("HOUSE");
    b.vertex(0, 0, 0).vertex(100, 0, 0).vertex(0, 100, 0);
    b.record(1, {5, 2, 0, 20, 40});
    b.record(15, {1000, 2000, 3000, 0, 90, 0, -1});
    b.record(15, {7, 7, 7, 7, 7, 7, -2});
    b.record(4, {0, 3, 0});
    b.record(15, {-5, 6, -7, 8, -9, 10, -1});
    b.record(11, {2, 111, 222});
    b.record(15, {11, 12, 13, 14, 15, 16, -1});
    return b;
}

constexpr std::int64_t data_start = 20 + 8 * 3;
// File offsets of the placement bodies of TREE (after their record words).
const std::int64_t tree_bodies[3] = {data_start + 60 + 24 + 4, data_start + 60 + 24 + 32 + 32 + 16 + 4,
                                     data_start + 60 + 24 + 32 + 32 + 16 + 32 + 16 + 4};

objfile::T0F_SEGMENT body_at(const std::vector<std::uint8_t>& file, std::int64_t offset) {
    return objfile::T0F_SEGMENT::decode(file.data() + offset);
}

}  // namespace

TEST(EditorFlow, EnterEverywhereRewritesTheSameBytes) {
    testsupport::ScratchDir dir;
    track().write(dir.file("OVAL.3DO"));
    auto before = objbuild::read_file(dir.file("OVAL.3DO"));
    EditorRun r = run_editor({"meshplace", dir.file("oval"), "tree.3do"}, enter6 + "x" + enter6 + "x" + enter6 + "x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(objbuild::read_file(dir.file("OVAL.3DO")), before);
}

TEST(EditorFlow, ThreePlacementsEditedInFileOrder) {
    testsupport::ScratchDir dir;
    track().write(dir.file("oval.3do"));
    auto before = objbuild::read_file(dir.file("oval.3do"));
    std::string keys =
        // placement 1: x typed anew, y Enter, z: End then Backspace twice and "5",
        // h: letter refused then digit over the first cell, v1 Escape, v2 Page down
        "42\r" "\r" + end_key + "\b\b5\r" + "a9\r" + "-12\x1b" + "+3" + page_down + " " +
        // placement 2: every field Enter, except x: Home, Delete on a blank, End
        home + del + end_key + "\r" + "\r\r\r\r\r" + "\n" +
        // placement 3: an out-of-range value saturates; Cursor right alone keeps y
        "999999999999\r" + right + "\r" + "\r\r\r\r" + "q";
    EditorRun r = run_editor({"meshplace", dir.file("oval"), "TREE"}, keys);
    ASSERT_EQ(r.status, 0) << r.err;

    auto after = objbuild::read_file(dir.file("oval.3do"));
    ASSERT_EQ(after.size(), before.size());
    auto p1 = body_at(after, tree_bodies[0]);
    EXPECT_EQ(p1.position[0], 42);
    EXPECT_EQ(p1.position[1], 2000);
    EXPECT_EQ(p1.position[2], 305);  // "        3000": End, two Backspaces, then "5"
    EXPECT_EQ(p1.orientation[0], 9);
    EXPECT_EQ(p1.orientation[1], -12);
    EXPECT_EQ(p1.orientation[2], 3);
    EXPECT_EQ(p1.number, -1);
    auto p3 = body_at(after, tree_bodies[2]);
    EXPECT_EQ(p3.position[0], 2147483647);
    EXPECT_EQ(p3.position[1], 12);

    // Nothing outside the three bodies changed.
    for (std::int64_t b : tree_bodies)
        std::copy(before.begin() + b, before.begin() + b + 28, after.begin() + b);
    EXPECT_EQ(after, before);

    // Screens appeared in file order, with the record word's file offset.
    std::vector<std::string> offsets;
    for (const auto& s : r.screens)
        if (s.rfind("File-Offset:", 0) == 0 && (offsets.empty() || offsets.back() != s.substr(0, 30)))
            offsets.push_back(s.substr(0, 30));
    ASSERT_EQ(offsets.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(offsets[static_cast<std::size_t>(i)],
                  "File-Offset:     " + std::string(12 - std::to_string(tree_bodies[i] - 4).size(), ' ') +
                      std::to_string(tree_bodies[i] - 4) + " ");
}

TEST(EditorFlow, PlacementScreenLinesStandAtTheirColumns) {
    testsupport::ScratchDir dir;
    track().write(dir.file("oval.3do"));
    EditorRun r = run_editor({"meshplace", dir.file("oval.3do"), "tree"}, enter6 + "x" + enter6 + "x" + enter6 + "x");
    ASSERT_EQ(r.status, 0) << r.err;
    // The screen while the first field of the first placement waits.
    ASSERT_FALSE(r.screens.empty());
    const std::string& s = r.screens.front();
    std::vector<std::string> rows;
    for (std::size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
        rows.push_back(s.substr(at, nl - at));
    auto pad = [](std::string t) { return t + std::string(80 - t.size(), ' '); };
    EXPECT_EQ(rows[0], pad("File-Offset:              128"));
    EXPECT_EQ(rows[1], pad("3DO-File:                TREE"));
    EXPECT_EQ(rows[2], pad("Position     x:          1000new:         1000"));
    EXPECT_EQ(rows[3], pad("             y:          2000"));
    EXPECT_EQ(rows[5], pad("Orientation  h:             0"));
    EXPECT_EQ(rows[6], pad("            v1:           90"));
    EXPECT_EQ(rows[7], pad("            v2:            0"));
}

TEST(EditorFlow, PlacementsOfOtherOrMissingEntriesArePassedOver) {
    testsupport::ScratchDir dir;
    ObjBuilder b;
    b.tdo("TREE").vertex(1, 2, 3);
    for (std::int32_t number : {0, 1, -2, -2147483647 - 1}) b.record(15, {1, 2, 3, 4, 5, 6, number});
    b.write(dir.file("t.3do"));
    auto before = objbuild::read_file(dir.file("t.3do"));
    EditorRun r = run_editor({"meshplace", dir.file("t"), "tree"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(objbuild::read_file(dir.file("t.3do")), before);
}

TEST(EditorFlow, FailuresEndWithTheirMessageAndLeaveTheFile) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::string> args;  // "T" and "T-missing" stand for paths in the scratch directory
        std::string message;
    };
    auto placed = [] { return ObjBuilder().tdo("TREE"); };
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t n) { return bytes.resize(n), bytes; };
    std::vector<Case> cases;
    cases.push_back({"one argument", track().bytes(), {"T"}, "Usage: meshplace trk3do 3dofile\n"});
    cases.push_back({"three arguments", track().bytes(), {"T", "TREE", "x"}, "Usage: meshplace trk3do 3dofile\n"});
    cases.push_back({"missing track", track().bytes(), {"T-missing", "TREE"}, "Couldn't open 3do file\n"});
    cases.push_back({"not listed", track().bytes(), {"T", "tree.x"}, "Couldn't find tree.x\n"});
    cases.push_back({"counts all 0", ObjBuilder().counts(0, 0, 0).bytes(), {"T", "TREE"}, "Couldn't find TREE\n"});
    cases.push_back({"short header", cut(track().bytes(), 19), {"T", "TREE"},
                     "Couldn't read 3do header\n"});
    cases.push_back({"short mip table", ObjBuilder().counts(3, 0, 1).bytes(), {"T", "TREE"}, "Couldn't read mip filename\n"});
    cases.push_back({"short pmp table", ObjBuilder().mip("A").counts(1, 2, 1).bytes(), {"T", "TREE"},
                     "Couldn't read pmp filename\n"});
    cases.push_back({"short 3do table", ObjBuilder().tdo("TREE").counts(0, 0, 2).bytes(), {"T", "TREE"},
                     "Couldn't read 3do filename\n"});
    cases.push_back({"101 names", ObjBuilder().tdo("TREE").counts(0, 0, 101).bytes(), {"T", "TREE"},
                     "Too many files referenced\n"});
    cases.push_back({"leftover bytes", placed().record(3, {0, 0, 0}).raw({1, 2}).bytes(), {"T", "TREE"},
                     "Couldn't read value\n"});
    cases.push_back({"short body", placed().record(15, {1, 2, 3}).bytes(), {"T", "TREE"}, "Couldn't read T0F segment\n"});
    cases.push_back({"bad word after placement", placed().record(15, {1, 2, 3, 4, 5, 6, -2}).word(0x80010001).bytes(),
                     {"T", "TREE"}, "Unknown value\n"});
    for (int left = 1; left <= 3; ++left) {
        ObjBuilder b = placed().record(15, {1, 2, 3, 4, 5, 6, -2});
        for (int i = 0; i < left; ++i) b.raw({0});
        cases.push_back({"word cut short", b.bytes(), {"T", "TREE"},
                         left == 3 ? "Couldn't read object type rest\n" : "Couldn't read mid type\n"});
    }

    for (auto& c : cases) {
        testsupport::ScratchDir dir;
        objbuild::write_file(dir.file("T.3DO"), c.file);
        auto before = objbuild::read_file(dir.file("T.3DO"));
        std::vector<std::string> args = {"meshplace"};
        for (const auto& a : c.args) args.push_back(a == "T" || a == "T-missing" ? dir.file(a) : a);
        EditorRun r = run_editor(args, "");
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.err, c.message + "Abnormal program termination\n") << c.what;
        EXPECT_EQ(objbuild::read_file(dir.file("T.3DO")), before) << c.what;
    }
}

TEST(EditorFlow, EndOfKeysMidPlacementLeavesItUnwrittenAndEarlierOnesWritten) {
    testsupport::ScratchDir dir;
    track().write(dir.file("oval.3do"));
    auto before = objbuild::read_file(dir.file("oval.3do"));
    EditorRun r = run_editor({"meshplace", dir.file("oval"), "tree"}, "1\r" + std::string(5, '\r') + "x" + "2\r\r");
    EXPECT_EQ(r.status, 3);
    auto after = objbuild::read_file(dir.file("oval.3do"));
    EXPECT_EQ(body_at(after, tree_bodies[0]).position[0], 1);
    EXPECT_EQ(body_at(after, tree_bodies[1]).position[0], -5);
    std::copy(before.begin() + tree_bodies[0], before.begin() + tree_bodies[0] + 28, after.begin() + tree_bodies[0]);
    EXPECT_EQ(after, before);
}

// Another program empties, cuts, replaces or removes the track while the
// editor waits for a key: the placements confirmed before it stay written,
// the next write-back is refused with a message and status 3, and neither the
// file the editor opened nor the one now at its name gets another byte.
TEST(EditorFlow, TrackChangedUnderTheEditorIsNotWritten) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        std::string message;
    };
    const std::string replaced = "Couldn't write T0F segment: another program replaced or removed the 3do file\n";
    const std::string resized = "Couldn't write T0F segment: another program changed the size of the 3do file\n";
    const std::vector<Case> cases = {
        {"emptied", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }, resized},
        {"cut before the second placement", [](const std::string& p) { fs::resize_file(p, tree_bodies[1] - 4); },
         resized},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, resized},
#ifndef _WIN32
        // On Windows a file that is open cannot be replaced by rename, and
        // wine, unlike Windows, still opens the name of a removed open file.
        {"replaced by rename",
         [](const std::string& p) {
             fs::copy_file(p, p + ".new");
             fs::rename(p + ".new", p);
         },
         replaced},
        {"removed", [](const std::string& p) { fs::remove(p); }, replaced},
#endif
    };
    // The first placement confirmed, then the change while the second one's
    // x field waits, then that placement typed to its end.
    const std::string keys = "1\r" + std::string(5, '\r') + "x" + "2\r" + std::string(5, '\r') + "x";
    const std::size_t second_placement_x = 7 + 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        const std::string path = dir.file("oval.3do");
        track().write(path);
        auto first_written = objbuild::read_file(path);
        objfile::put_le32(first_written.data() + tree_bodies[0], 1);
        std::vector<std::uint8_t> opened_at_change, named_after_change;
        ChangingBackend backend(keys, second_placement_x, [&] {
            opened_at_change = objbuild::read_file(path);
            fs::create_hard_link(path, dir.file("opened"));  // the file the editor holds
            c.change(path);
            if (fs::exists(path)) named_after_change = objbuild::read_file(path);
        });
        EditorRun r = run_editor_on(backend, {"meshplace", dir.file("oval"), "tree"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.message + "Abnormal program termination\n");
        EXPECT_EQ(opened_at_change, first_written);
        if (fs::exists(path) && fs::equivalent(path, dir.file("opened"))) {
            EXPECT_EQ(objbuild::read_file(path), named_after_change);  // changed in place
        } else {
            EXPECT_EQ(objbuild::read_file(dir.file("opened")), first_written);
        }
        if (fs::exists(path)) {
            EXPECT_EQ(objbuild::read_file(path), named_after_change);
        }
    }
}
