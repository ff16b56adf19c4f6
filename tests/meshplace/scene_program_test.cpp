// meshplace --apply with a glTF scene: the rows its nodes give, judged as
// the exporter gives their numbers back (float32 translations, renamed and
// reordered nodes), and every refusal with its message and nothing written.
// The scenes are written here as Blender writes them; blender_scene_test.sh
// makes them with Blender itself.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "objfile/format.hpp"
#include "batch_runs.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

using namespace batchruns;
using nlohmann::json;
using objbuild::ObjBuilder;
using testsupport::Outcome;

// A coordinate as the importer keeps it and the exporter gives it back.
double float32(double v) { return static_cast<double>(static_cast<float>(v)); }
// A scene unit is 100000 track units, so 10000 becomes 0.1, or rather the float32 nearest to it,
// about 0.1000000015. The tests thus hand the program numbers that are slightly off, which it must
// round back to 10000.
double scene_units(std::int32_t v) { return float32(v / 100000.0); }

// Gives a node as it is right after an export: the translation and the orientation property agree
// with the copies under "exported". A test then edits the translation or the orientation alone,
// and the copies go on telling what the track held at the export. The axes keep their order, x to
// x, y to y and z to z.
json placement_node(const char* name, std::int64_t data_offset, const char* object, std::array<std::int32_t, 3> p,
                    std::array<std::int32_t, 3> o) {
    return {{"extras",
             {{"orientation", o}, {"data_offset", data_offset}, {"object", object},
              {"exported", {{"position", p}, {"orientation", o}}}}},
            {"mesh", 0},
            {"name", name},
            {"translation", {scene_units(p[0]), scene_units(p[1]), scene_units(p[2])}}};
}

// The bundled track's scene as Blender exports it with custom properties:
// the nodes in another order, renamed, with the scene's own Cube.
json bundled_scene() {
    // The tests reach the nodes by index: 0 is HOUSE at data offset 252, 1, 2 and 3 are the trees
    // at 160, 220 and 308, 4 is the track's node and 5 the Cube. A change of order here breaks
    // those indices and the node numbers in the expected messages.
    json nodes = json::array({
        placement_node("HOUSE", 252, "HOUSE", {0, 0, -30000}, {0, 0, 0}),
        placement_node("TREE", 160, "TREE", {10000, 0, 5000}, {0, 0, 0}),
        placement_node("TREE.001", 220, "TREE", {-20000, 0, 12000}, {90, 0, 0}),
        placement_node("TREE.002", 308, "TREE", {25000, 0, 25000}, {180, 5, -5}),
        {{"children", {0, 1, 2, 3}}, {"extras", {{"track", {{"length1", 340}, {"placements", 4}}}}}, {"name", "track.3do"}},
        {{"mesh", 1}, {"name", "Cube"}},
    });
    // The scene's roots are the track's node and the Cube; the placements are reached through the
    // children of node 4.
    return {{"asset", {{"generator", "Khronos glTF Blender I/O v3.4.50"}, {"version", "2.0"}}},
            {"scene", 0},
            {"scenes", {{{"name", "Scene"}, {"nodes", {4, 5}}}}},
            {"nodes", nodes},
            {"buffers", {{{"byteLength", 4}, {"uri", "scene.bin"}}}}};
}

// Lowest byte first, as the glb format stores its numbers, whatever the byte order of the machine:
// 28 becomes 1C 00 00 00.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Builds a glb in memory. The 28 bytes beside the two contents are the file header of 12 and two
// chunk headers of 8 each. The JSON is filled up with blanks to a multiple of 4, as the format
// asks; the binary part is not, so bin_size has to be a multiple of 4 itself.
std::string glb_of(const json& scene, std::size_t bin_size = 8) {
    std::string text = scene.dump();
    while (text.size() % 4) text += ' ';
    // The zero bytes carry no geometry; only their number matters to the tests.
    std::string bin(bin_size, '\0');
    // The chunk type is BIN and a zero byte. The length 4 is given because a plain literal would
    // end at that zero and shift all that follows by one byte.
    return "glTF" + le32(2) + le32(static_cast<std::uint32_t>(28 + text.size() + bin.size())) +
           le32(static_cast<std::uint32_t>(text.size())) + "JSON" + text + le32(static_cast<std::uint32_t>(bin.size())) +
           std::string("BIN\0", 4) + bin;
}

// The beginning shared by the messages on single nodes; a case appends the node's index and its
// quoted name.
const std::string node = "scene.gltf: node ";

TEST(SceneApply, UntouchedRoundTripWritesNothing) {
    testsupport::ScratchDir dir;
    // The bytes before any run, against which the track is compared after each one.
    Bytes original = bundled_track(dir);
    write_text(dir.file("scene.gltf"), bundled_scene().dump());
    write_text(dir.file("scene.glb"), glb_of(bundled_scene()));
    for (const char* scene : {"scene.gltf", "scene.glb"}) {
        Outcome r = meshplace(dir, {"--apply", scene, "track"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The translations are float32 values and not exact hundred-thousandths, so a comparison
        // without rounding would report changes here.
        EXPECT_EQ(r.out, "0 placements changed\n");
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
    }
    // Read from standard input too: a scene is told by its content.
    Outcome piped = meshplace(dir, {"--apply", "-", "track"}, glb_of(bundled_scene()));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "0 placements changed\n");
}

// The binary chunk of a glb in a file is passed over, not read; its frame
// still holds.
TEST(SceneApply, TheBinaryChunkIsPassedOverAndItsFrameChecked) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    json scene = bundled_scene();
    // Half a scene unit up is 50000 track units, a change that would show in the track if one of
    // the runs below wrote it.
    scene["nodes"][1]["translation"][1] = 0.5;
    // A binary part of 1 MiB dwarfs the JSON, so the header's length and the file's real size
    // depend mostly on bytes that are passed over.
    std::string glb = glb_of(scene, 1 << 20);
    write_text(dir.file("scene.glb"), glb);
    Outcome r = meshplace(dir, {"--apply", "--dry-run", "scene.glb", "track"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data offset 160, file offset 212, TREE: y 0 -> 50000\n"
                     "1 placement would change; nothing written (dry run)\n");
    // The cut falls in the binary chunk and leaves the JSON complete. The scene could still be
    // parsed, yet it must be refused, as the file is shorter than its header says.
    write_text(dir.file("cut.glb"), glb.substr(0, glb.size() - 100));
    Outcome cut = meshplace(dir, {"--apply", "cut.glb", "track"});
    EXPECT_EQ(cut.status, 3);
    EXPECT_EQ(cut.err, "cut.glb: the file ends at byte " + std::to_string(glb.size() - 100) + ", before the " +
                           std::to_string(glb.size()) + " bytes its header gives\n" + abort_line);
    // The opposite fault: four bytes follow the length the header gives.
    write_text(dir.file("long.glb"), glb + "more");
    Outcome longer = meshplace(dir, {"--apply", "long.glb", "track"});
    EXPECT_EQ(longer.status, 3);
    EXPECT_EQ(longer.err, "long.glb: the file is longer than the " + std::to_string(glb.size()) +
                              " bytes its header gives\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
}

TEST(SceneApply, MovedNodesAndOrientationsChangeTheirBodies) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    json scene = bundled_scene();
    // In float32, 0.1 + 0.5 gives about 0.60000002, which is 60000.002 track units. The expected
    // value of 60000 therefore needs rounding to the nearest unit.
    scene["nodes"][1]["translation"][0] = float32(float32(0.1) + 0.5);  // Blender adds in float32
    scene["nodes"][2]["extras"]["orientation"] = {45.0, 0, 0};          // whole, written as a float
    scene["nodes"][3]["translation"][2] = -0.25;                        // exact, as another tool may write
    write_text(dir.file("scene.gltf"), scene.dump());

    // The dry run comes first and must leave the file alone, so that the real run after it starts
    // from the same track and can be held to the same lines.
    Outcome dry = meshplace(dir, {"--apply", "--dry-run", "scene.gltf", "track"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    const std::string lines = "data offset 160, file offset 212, TREE: x 10000 -> 60000\n"
                              "data offset 220, file offset 272, TREE: h 90 -> 45\n"
                              "data offset 308, file offset 360, TREE: z 25000 -> -25000\n";
    EXPECT_EQ(dry.out, lines + "3 placements would change; nothing written (dry run)\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);

    Outcome r = meshplace(dir, {"--apply", "scene.gltf", "track"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lines + "3 placements changed\n");
    // The keys are file offsets, 52 above the data offsets in the messages. Comparing the whole
    // file also shows that no byte outside these three bodies changed.
    Bytes expected = with_values(original, {{212, {60000, 0, 5000, 0, 0, 0}},
                                            {272, {-20000, 0, 12000, 45, 0, 0}},
                                            {360, {25000, 0, -25000, 180, 5, -5}}});
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), expected);
    // The same scene again is harmless.
    Outcome again = meshplace(dir, {"--apply", "scene.gltf", "track"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 placements changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), expected);
}

// A node re-parented (Ctrl-P) has its translation relative to its new
// parent: composed, it is untouched within the float32 rounding of its
// terms, and a move under the parent counts.
TEST(SceneApply, ReparentedNodesAreComposedWithTheirAncestors) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    json scene = bundled_scene();
    // HOUSE under TREE.002 under TREE.001: two levels.
    scene["nodes"][4]["children"] = {1, 2};
    // Node 4 keeps 1 and 2 as children; 3 now hangs under 2 and 0 under 3, so the house's place is
    // the sum of three translations.
    scene["nodes"][2]["children"] = {3};
    scene["nodes"][3]["children"] = {0};
    // Turns the child's translation into one relative to its parent by a float32 subtraction. Both
    // must still be measured from the track when it is called.
    auto chain = [&](int child, int parent) {
        auto& c = scene["nodes"][child]["translation"];
        for (int i = 0; i < 3; ++i)
            c[i] = float32(static_cast<float>(c[i].get<double>()) -
                           static_cast<float>(scene["nodes"][parent]["translation"][i].get<double>()));
    };
    // The order matters: the house needs TREE.002's own place, which the second call replaces. In
    // x the house gets 0 - 0.25 = -0.25 and TREE.002 then gets 0.25 + 0.2 = 0.45; summed from the
    // top, -0.2 + 0.45 - 0.25 is 0 again, but for rounding.
    chain(0, 3);  // the house relative to TREE.002, then TREE.002 relative to TREE.001
    chain(3, 2);
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome untouched = meshplace(dir, {"--apply", "scene.gltf", "track"});
    EXPECT_EQ(untouched.status, 0) << untouched.err;
    EXPECT_EQ(untouched.out, "0 placements changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);

    // 0.01 scene units are 1000 track units. The house has no children, so no other placement
    // moves with it.
    scene["nodes"][0]["translation"][0] = scene["nodes"][0]["translation"][0].get<double>() + 0.01;
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome moved = meshplace(dir, {"--apply", "scene.gltf", "track"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "data offset 252, file offset 304, HOUSE: x 0 -> 1000\n1 placement changed\n");
}

// At large coordinates the float32 sum of unmoved re-parented nodes drifts
// by more than a unit; within the rounding of its terms it is untouched.
TEST(SceneApply, ReparentedNodesAtLargeCoordinatesStayUntouched) {
    testsupport::ScratchDir dir;
    // Near 20000 scene units neighbouring float32 values lie about 0.00195 apart, which is 195
    // track units. The units digit of such positions cannot survive the trip, and their signs
    // alternate so that the differences grow larger still.
    const std::vector<std::array<std::int32_t, 3>> positions = {
        {2000000001, -1999999999, 1234567891}, {-2147483000, 2147483000, 7}, {1999999999, 3, -2000000003},
        {-1, 1000000001, -1000000001}};
    ObjBuilder b;
    b.tdo("tree").vertex(0, 0, 0);
    // The last value, -1, selects the first name, so all four placements are of the same object.
    for (const auto& p : positions) b.record(15, {p[0], p[1], p[2], 0, 0, 0, -1});
    b.write(dir.file("big.3do"));
    Bytes original = objbuild::read_file(dir.file("big.3do"));
    Outcome listing = meshplace(dir, {"--list", "big"});
    // The listing's second line is its first row and begins with the data offset; stoll stops at
    // the first character that is no digit.
    std::int64_t first = std::stoll(listing.out.substr(listing.out.find('\n') + 1));
    json nodes = json::array();
    // The records follow one another without a gap, each a record word and seven values of four
    // bytes, so the data offsets go up by 32.
    for (std::size_t k = 0; k < positions.size(); ++k)
        nodes.push_back(placement_node("TREE", first + 32 * static_cast<std::int64_t>(k), "TREE", positions[k], {0, 0, 0}));
    // Each node under the one before, its translation the float32 difference.
    for (std::size_t k = positions.size() - 1; k > 0; --k) {
        // Goes from the last node to the first, because nodes[k - 1] must still hold its place in
        // the track when it is subtracted. From the front, the second difference would be taken
        // from a translation that is already relative.
        for (int i = 0; i < 3; ++i)
            nodes[k]["translation"][i] = float32(static_cast<float>(nodes[k]["translation"][i].get<double>()) -
                                                 static_cast<float>(nodes[k - 1]["translation"][i].get<double>()));
        nodes[k - 1]["children"] = {k};
    }
    // There is no track's node and no list of scenes here; the nodes and their extras are enough
    // for the scene to be applied.
    json scene = {{"asset", {{"version", "2.0"}}}, {"nodes", nodes}};
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome r = meshplace(dir, {"--apply", "scene.gltf", "big"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A fixed tolerance of a unit would report moves here. What is allowed has to grow with the
    // size of the numbers that were added up.
    EXPECT_EQ(r.out, "0 placements changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("big.3do")), original);
}

TEST(SceneApply, ADeletedObjectLeavesItsPlacementAsItIs) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    json scene = bundled_scene();
    // Replaced and not erased, since the children of node 4 name their nodes by index and would
    // otherwise point at the wrong ones.
    scene["nodes"][1] = {{"name", "Empty"}};  // TREE at 160 deleted; the indices stay
    scene["nodes"][0]["translation"][1] = 1.0;
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome r = meshplace(dir, {"--apply", "scene.gltf", "track"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The missing tree is counted and left in place, and the move of HOUSE is still applied: a
    // node that is gone neither deletes a record nor blocks the rest.
    EXPECT_EQ(r.out,
              "data offset 252, file offset 304, HOUSE: y 0 -> 100000\n"
              "Placements without a node in the scene, left as they are: 1\n"
              "1 placement changed\n");
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), with_values(original, {{304, {0, 100000, -30000, 0, 0, 0}}}));
}

// Each bad node gets its message, naming the node; then nothing is written.
TEST(SceneApply, BadNodesAreRefusedAndNothingIsWritten) {
    // Each case starts from the good scene, spoils it with edit, and expects one line in message
    // for each bad node, without a line end after the last.
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        std::string message;
    } cases[] = {
        {"orientation not whole", [](json& s) { s["nodes"][1]["extras"]["orientation"][0] = 2.5; },
         node + "1 \"TREE\": orientation 2.5 is not a whole number"},
        {"orientation beyond 32 bits", [](json& s) { s["nodes"][1]["extras"]["orientation"][2] = 3000000000.0; },
         node + "1 \"TREE\": orientation 3000000000.0 is outside 32 bits"},
        {"orientation of two", [](json& s) { s["nodes"][1]["extras"]["orientation"] = {1, 2}; },
         node + "1 \"TREE\": orientation must be an array of 3 whole numbers"},
        {"data_offset a string", [](json& s) { s["nodes"][1]["extras"]["data_offset"] = "160"; },
         node + "1 \"TREE\": data_offset \"160\" is not a whole number"},
        {"data_offset a float", [](json& s) { s["nodes"][1]["extras"]["data_offset"] = 160.0; },
         node + "1 \"TREE\": data_offset 160.0 is not a whole number"},
        {"data_offset negative", [](json& s) { s["nodes"][1]["extras"]["data_offset"] = -4; },
         node + "1 \"TREE\": data_offset -4 is no offset in a file"},
        {"no placement there", [](json& s) { s["nodes"][1]["extras"]["data_offset"] = 164; },
         node + "1 \"TREE\": no placement begins at data offset 164"},
        {"a copy (Shift-D)",
         [](json& s) {
             // A copy by value, taken before push_back can move the array's elements. The scene
             // has nodes 0 to 5, so the new one is 6, the index then added to the children. The
             // copy is not moved, and sharing a data offset is enough to refuse it.
             json copy = s["nodes"][2];
             copy["name"] = "TREE.003";
             s["nodes"].push_back(copy);
             s["nodes"][4]["children"].push_back(6);
         },
         node + "6 \"TREE.003\": its data_offset 220 is also that of node 2 \"TREE.001\" (a copy, as Shift-D or Alt-D "
                "makes): records cannot be added in place"},
        {"rotated", [](json& s) { s["nodes"][3]["rotation"] = {0, 0.3826834, 0, 0.9238795}; },
         node + "3 \"TREE.002\": it is rotated or scaled: edit the orientation property instead (a rotation is never "
                "converted)"},
        {"under a scaled parent",
         [](json& s) {
             // TREE.002 moves from the track's node to TREE.001. Its translation is the difference
             // of the two places, 0.25 + 0.2 in x and 0.25 - 0.12 in z, so without the scale it
             // would be untouched; the parent's scale alone makes it bad. Both nodes are reported.
             s["nodes"][4]["children"] = {0, 1, 2};
             s["nodes"][2]["children"] = {3};
             s["nodes"][2]["scale"] = {2, 2, 2};
             s["nodes"][3]["translation"] = {0.45, 0, 0.13};
         },
         node + "2 \"TREE.001\": it is rotated or scaled: edit the orientation property instead (a rotation is never "
                "converted)\n" +
             node + "3 \"TREE.002\": its ancestor node 2 \"TREE.001\" is rotated or scaled: edit the orientation "
                    "property instead (a rotation is never converted)"},
        {"another object", [](json& s) { s["nodes"][0]["extras"]["object"] = "TREE"; },
         node + "0 \"HOUSE\": the placement at data offset 252 places \"HOUSE\", not \"TREE\""},
        {"moved beyond 32 bits", [](json& s) { s["nodes"][0]["translation"][0] = 30000.0; },
         node + "0 \"HOUSE\": the translation's x 30000.0 is outside 32 bits"},
        {"changed in the track since the export",
         [](json& s) {
             // Plays a track in which x went from 9000 to 10000 after the export. The scene also
             // asks for a new z, and writing the body from this old scene could undo the other
             // change.
             s["nodes"][1]["extras"]["exported"]["position"][0] = 9000;
             s["nodes"][1]["translation"][2] = 0.0;
         },
         node + "1 \"TREE\": the placement changed in the track since the export (x 9000 -> 10000): export the "
                "scene again, so that no change is undone"},
    };
    for (const Case& c : cases) {
        // A directory and a track for each case, so that one that did write could not spoil the
        // next.
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        json scene = bundled_scene();
        scene["nodes"][1]["translation"][1] = 0.5;  // a good move beside the bad one
        c.edit(scene);
        write_text(dir.file("scene.gltf"), scene.dump());
        Outcome r = meshplace(dir, {"--apply", "scene.gltf", "track"});
        EXPECT_EQ(r.status, 3) << c.what;
        // Messages are joined by line ends, so there is one line more than there are line ends.
        // The scaled parent gives 2 and the plural, "bad nodes"; a message without a line end
        // gives 1.
        std::size_t lines = static_cast<std::size_t>(std::count(c.message.begin(), c.message.end(), '\n')) + 1;
        EXPECT_EQ(r.err, c.message + "\nNothing written: " + std::to_string(lines) + (lines == 1 ? " bad node\n" : " bad nodes\n") +
                             abort_line)
            << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // The good move of node 1 is in the scene as well. Unchanged bytes therefore show that the
        // nodes are all judged before anything is written, and that a good one is not applied on
        // its own.
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << c.what;
    }
}

// Faults of the whole scene: one message, nothing written.
TEST(SceneApply, WrongScenesAreRefused) {
    // Unlike the cases above, a message here is complete with its last line end, because no count
    // of bad nodes follows it.
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        std::string message;
    } cases[] = {
        {"another track's scene", [](json& s) { s["nodes"][4]["extras"]["track"]["placements"] = 5; },
         "scene.gltf is the scene of another track: it shows 5 placements and length1 340, track has 4 placements and "
         "length1 340\nNothing written\n"},
        {"the track's node moved", [](json& s) { s["nodes"][4]["translation"] = {0, 1, 0}; },
         "scene.gltf: node 4 \"track.3do\", the track's node, was moved, rotated or scaled: move the placed objects "
         "instead\n"},
        {"exported without custom properties",
         [](json& s) {
             // Takes the extras from the track's node too, as an export without custom properties
             // would, so nothing is left that ties a node to a placement.
             for (auto& n : s["nodes"]) n.erase("extras");
         },
         "scene.gltf: no node has a data_offset in its extras; export from Blender with Include > Custom Properties "
         "checked (export_extras)\n"},
        {"two tracks",
         [](json& s) {
             // The Cube now carries the same track extras as node 4. Even equal ones are refused,
             // since it is the second holder that matters.
             s["nodes"][5]["extras"] = s["nodes"][4]["extras"];
         },
         "scene.gltf: node 4 \"track.3do\" and node 5 \"Cube\" both hold a track's extras: the scene holds more than "
         "one track\n"},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDir dir;
        Bytes original = bundled_track(dir);
        json scene = bundled_scene();
        // A valid move that would reach the track if the fault of the scene were noticed too late.
        scene["nodes"][1]["translation"][1] = 0.5;
        c.edit(scene);
        write_text(dir.file("scene.gltf"), scene.dump());
        Outcome r = meshplace(dir, {"--apply", "scene.gltf", "track"});
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.err, c.message + abort_line) << c.what;
        EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original) << c.what;
    }
}

// A placement that selects no name has a node named "": untouched it asks
// nothing; moved, it is refused as a row of a table is.
TEST(SceneApply, APlacementOfNoNameStaysOrIsRefused) {
    testsupport::ScratchDir dir;
    // The file has a single name, selected by -1; the -7 of the second record points past it, so
    // that placement has no object.
    ObjBuilder()
        .tdo("tree")
        .vertex(0, 0, 0)
        .record(15, {100, 200, 300, 0, 0, 0, -1})
        .record(15, {400, 500, 600, 0, 0, 0, -7})
        .write(dir.file("t.3do"));
    Bytes original = objbuild::read_file(dir.file("t.3do"));
    // The listing gives the named one; the other's record follows it.
    Outcome listing = meshplace(dir, {"--list", "t"});
    // Only the named placement has a row to read an offset from. The other record follows directly
    // and is 32 bytes long, like the first.
    std::int64_t named = std::stoll(listing.out.substr(listing.out.find('\n') + 1));
    std::int64_t unnamed = named + 32;
    // The second node is written out by hand because its extras hold no "object", which
    // placement_node would add.
    json scene = {{"asset", {{"version", "2.0"}}},
                  {"nodes",
                   {placement_node("TREE", named, "TREE", {100, 200, 300}, {0, 0, 0}),
                    {{"name", ""},
                     {"translation", {scene_units(400), scene_units(500), scene_units(600)}},
                     {"extras", {{"orientation", {0, 0, 0}}, {"data_offset", unnamed},
                                 {"exported", {{"position", {400, 500, 600}}, {"orientation", {0, 0, 0}}}}}}}}}};
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome untouched = meshplace(dir, {"--apply", "scene.gltf", "t"});
    EXPECT_EQ(untouched.status, 0) << untouched.err;
    EXPECT_EQ(untouched.out, "0 placements changed\n");

    // From 0.004 to 1 in x, which makes the node ask for a write; only then does the missing name
    // count.
    scene["nodes"][1]["translation"][0] = 1.0;
    write_text(dir.file("scene.gltf"), scene.dump());
    Outcome moved = meshplace(dir, {"--apply", "scene.gltf", "t"});
    EXPECT_EQ(moved.status, 3);
    EXPECT_EQ(moved.err, "scene.gltf: node 1 \"\": the placement at data offset " + std::to_string(unnamed) +
                             " selects no 3DO name\n"
                         "Nothing written: 1 bad node\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("t.3do")), original);
}

TEST(SceneApply, AJsonObjectThatIsNoSceneIsRefusedAsBefore) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    write_text(dir.file("edits.json"), "\n\n{\"nodes\": [}");
    Outcome r = meshplace(dir, {"--apply", "edits.json", "track"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "edits.json:3: the edits must be a JSON array of objects\nNothing written: 1 bad row\n" + abort_line);
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), original);
}

#ifndef _WIN32
// Only the JSON is read: a buffer's uri names a FIFO without a writer,
// whose opening would wait for ever. The scene itself may come through a
// FIFO, as from a process substitution.
TEST(SceneApply, OnlyTheJsonIsReadAndAFifoIsReadAsAPipe) {
    testsupport::ScratchDir dir;
    Bytes original = bundled_track(dir);
    // ASSERT and not EXPECT: without the FIFO, opening the uri would not block and the test would
    // prove nothing.
    ASSERT_EQ(mkfifo(dir.file("scene.bin").c_str(), 0600), 0);
    json scene = bundled_scene();
    scene["nodes"][1]["translation"][1] = 0.5;
    // Three kinds of uri: the FIFO beside the scene, a path that leaves the directory, and a web
    // address. None may be opened, so none has to exist or answer.
    scene["buffers"] = {{{"byteLength", 4}, {"uri", "scene.bin"}}, {{"byteLength", 4}, {"uri", "../../outside.bin"}},
                        {{"byteLength", 4}, {"uri", "https://example.com/x.bin"}}};
    write_text(dir.file("scene.gltf"), scene.dump());
    testsupport::Launch how;
    how.cwd = dir.path().string();
    // Opening a FIFO waits for its other end, so cat has to run in the background while the
    // program starts. With exec the program takes the shell's place, and the status checked is its
    // own.
    Outcome r = testsupport::run_program(
        "/bin/sh", {"-c", std::string("cat scene.gltf > scene.fifo & exec ") + MESHPLACE_PATH + " --apply scene.fifo track"},
        [&] {
            // Runs while the arguments are worked out, so the FIFO exists before the shell starts;
            // otherwise cat would create a plain file of that name.
            EXPECT_EQ(mkfifo(dir.file("scene.fifo").c_str(), 0600), 0);
            return how;
        }());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data offset 160, file offset 212, TREE: y 0 -> 50000\n1 placement changed\n");
    // The change is written although the scene came through a FIFO, which can be read only once
    // and forwards.
    EXPECT_EQ(objbuild::read_file(dir.file("track.3do")), with_values(original, {{212, {10000, 50000, 5000, 0, 0, 0}}}));

    // A directory can be named but not read as a file, and the system's own reason is passed on in
    // the message.
    Outcome directory = meshplace(dir, {"--apply", ".", "track"});
    EXPECT_EQ(directory.status, 3);
    EXPECT_EQ(directory.err, "Couldn't read edits file .: Is a directory\n" + abort_line);
}
#endif

}  // namespace
