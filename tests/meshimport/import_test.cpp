// The import of OBJ models: records, vertex entries, materials and texture
// words as the model gives them; faults of the model and of the command
// line, each a message and status 3 with nothing written; the output's
// name, replacement and lock.
#include <gtest/gtest.h>

#include "import_support.hpp"
#include "support/program.hpp"
#include "objfile/file_access.hpp"
#include "objfile/version.hpp"

using importtest::entries_of;
using importtest::failure;
using importtest::listing;
using importtest::run_import;
using importtest::write_text;
using nlohmann::json;

namespace {

// The numbers come from the names here, not from Kd: colour_5 gives colour 5, and
// tmap_7_colour_12.001 gives texture map 7 and colour 12, its .001 suffix ignored. Both materials
// share one Kd, so a colour chosen from Kd could not give both 5 and 12.
const std::string exports_mtl =
    "newmtl colour_5\nKd 0.1 0.2 0.3\n"
    "newmtl tmap_7_colour_12.001\nKd 0.1 0.2 0.3\n";

// The corners of a record as [x, y, z] or [x, y, z, u, v].
json corners_of(const json& record) {
    // Starting from an array rather than a null value makes a record without corners compare equal
    // to an empty list.
    json corners = json::array();
    for (const auto& c : record["corners"]) {
        json corner = {c["x"], c["y"], c["z"]};
        // The texture values are spliced onto the same list, so a corner has three or five
        // numbers. Comparing whole corners therefore also checks which of them carry a texture
        // word.
        if (c.contains("texture")) corner.insert(corner.end(), c["texture"].begin(), c["texture"].end());
        corners.push_back(corner);
    }
    return corners;
}

// With no --scale a coordinate is multiplied by 100000: 0.001 becomes 100 and -1.5 becomes
// -150000. 21474.83647 and -21307.06432 land exactly on 2147483647 and -2130706432, the largest
// and smallest values that can be stored. The texture coordinates are whole numbers and are stored
// as they stand. The comment, o, vn and s lines leave no trace in the messages.
TEST(MeshimportObj, FacesMaterialsAndTextureWordsAsTheExportsWriteThem) {
    testsupport::ScratchDir dir;
    write_text(dir.file("model.mtl"), exports_mtl);
    write_text(dir.file("model.obj"),
               "# a comment\nmtllib model.mtl\no thing\n"
               "v 0.001 -1.5 21474.83647\nv 0 0 0\nv -21307.06432 1 2\nv 3.00001 0 0\n"
               "vt 3 5\nvt -1 0\nvt 0 -2\nvt 65535 32767\nvn 0 1 0\n"
               "usemtl colour_5\ns off\nf 1 2 3\n"
               "usemtl tmap_7_colour_12.001\nf 1/1 2/2/1 3/3 4/4\nf 2/1 1 4\n");
    auto r = run_import({dir.file("model.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dir.file("model.3DO") + ": 5 vertex entries, 3 polygons (2 textured)\n");
    json doc = listing(dir.file("model.3DO"));
    EXPECT_EQ(doc["header"]["length2"], 0);
    const json& records = doc["records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["type"], 1);
    EXPECT_EQ(records[0]["colour"], 5);
    EXPECT_EQ(corners_of(records[0]), json({{100, -150000, 2147483647}, {0, 0, 0}, {-2130706432, 100000, 200000}}));
    EXPECT_EQ(records[1]["type"], 2);
    EXPECT_EQ(records[1]["tmap"], 7);
    EXPECT_EQ(records[1]["colour"], 12);
    EXPECT_EQ(corners_of(records[1]), json({{100, -150000, 2147483647, 3, 5},
                                            {0, 0, 0, -1, 0},
                                            {-2130706432, 100000, 200000, 0, -2},
                                            {300001, 0, 0, 65535, 32767}}));
    // The corners of one `v` line are one entry, which the line's first
    // textured corner gives its word (lines 1, 3 and 4, whose untextured
    // corners come first or have no texture coordinates); a textured corner
    // of another word has an entry of its own (line 2 with 3 5).
    EXPECT_EQ(corners_of(records[2]),
              json({{0, 0, 0, 3, 5}, {100, -150000, 2147483647, 3, 5}, {300001, 0, 0, 65535, 32767}}));
    EXPECT_EQ(records[2]["corners"][1]["offset"], records[0]["corners"][0]["offset"]);
    EXPECT_EQ(records[2]["corners"][1]["offset"], records[1]["corners"][0]["offset"]);
    EXPECT_EQ(records[0]["corners"][2]["offset"], records[1]["corners"][2]["offset"]);
    EXPECT_NE(records[2]["corners"][0]["offset"], records[1]["corners"][1]["offset"]);
}

// The count runs back from the vertices read so far, not from the end of the file. At the first
// face three are read, so -3 -2 -1 are 1 2 3. At the second there are four, so -1 is vertex 4 and
// -2 is vertex 3, while the positive 1 stays the first.
TEST(MeshimportObj, NegativeIndicesCountBackFromTheLastOneRead) {
    testsupport::ScratchDir dir;
    write_text(dir.file("neg.obj"), "v 1 0 0\nv 2 0 0\nv 3 0 0\nf -3 -2 -1\nv 4 0 0\nf -1 1 -2\n");
    auto r = run_import({"-o", dir.file("neg.3do"), dir.file("neg.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    json records = listing(dir.file("neg.3do"))["records"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(corners_of(records[0]), json({{100000, 0, 0}, {200000, 0, 0}, {300000, 0, 0}}));
    EXPECT_EQ(corners_of(records[1]), json({{400000, 0, 0}, {100000, 0, 0}, {300000, 0, 0}}));
}

// A value slightly outside the storable range is pulled back to the bound instead of refused.
// -21307.0653 scales to -2130706530, 98 below the lower bound, and 21474.8365 to 2147483650, 3
// above the upper one. A float32 step is about 195 units there. The MarkerRange model below lies
// 568 units out and is a fault.
TEST(MeshimportObj, ScaleAndCoordinatesClampedWithinAFloatStepOfTheBounds) {
    testsupport::ScratchDir dir;
    // One float32 step near 21307 and 21474 is about 0.00195.
    write_text(dir.file("edge.obj"), "v -21307.0653 21474.8365 0\nv 0 0 0\nv 1 1 1\nf 1 2 3\n");
    auto r = run_import({"-o", dir.file("edge.3do"), dir.file("edge.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    json records = listing(dir.file("edge.3do"))["records"];
    EXPECT_EQ(corners_of(records[0])[0], json({-2130706432, 2147483647, 0}));

    // --scale replaces the factor 100000: with 1000, 1.5 becomes 1500, and 0.0004 becomes 0.4,
    // stored as 0.
    write_text(dir.file("scaled.obj"), "v 1.5 -2 0.0004\nv 0 0 0\nv 1 1 1\nf 1 2 3\n");
    r = run_import({"--scale", "1000", "-o", dir.file("scaled.3do"), dir.file("scaled.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(corners_of(listing(dir.file("scaled.3do"))["records"][0])[0], json({1500, -2000, 0}));
}

TEST(MeshimportObj, OtherMaterialsGetTheNearestTableEntryWithALineEach) {
    testsupport::ScratchDir dir;
    // Entry 51 is red 252, green and blue 52; entries 16, 33, 221 and 255
    // are all 252, 252, 252.
    auto linear = [](double byte) {
        // This is the sRGB decoding curve. Kd is read as linear light unless --srgb is given, so
        // byte 252 has to be written as about 0.973 and byte 52 as about 0.034 to reach entry 51.
        double c = byte / 255.0;
        return std::to_string(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    };
    // Plain has an entry but no Kd, which must be treated like a material that the library doesn't
    // list at all.
    write_text(dir.file("m.mtl"), "newmtl Red\nKd " + linear(252) + " " + linear(52) + " " + linear(52) +
                                      "\nnewmtl White\nKd 1 1 1\nnewmtl Plain\nNs 10\n");
    // The first face comes before any usemtl and is reported as "(none)". Red is used again after
    // Plain, to show that a later use keeps the colour, and Unlisted is missing from the library.
    write_text(dir.file("m.obj"),
               "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl Red\nf 1 2 3\nusemtl White\nf 1 2 3\n"
               "usemtl Plain\nf 1 2 3\nusemtl Red\nf 3 2 1\nusemtl Unlisted\nf 1 2 3\n");
    auto r = run_import({dir.file("m.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string grey = ", the nearest to the default grey (the material gives no colour)\n";
    // Comparing the start of the output pins the order too: materials are reported as faces first
    // use them, so "(none)" comes before Red.
    std::string lines = "Material (none): colour 36" + grey + "Material \"Red\": colour 51, the nearest (CIEDE2000 0.00)\n";
    EXPECT_EQ(r.out.substr(0, lines.size()), lines);
    // Four entries are equally near to white, and the lowest of them, 16, is expected. The
    // distance is left out of the comparison.
    EXPECT_NE(r.out.find("Material \"White\": colour 16, the nearest (CIEDE2000 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Material \"Plain\": colour 36" + grey), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Material \"Unlisted\": colour 36" + grey), std::string::npos) << r.out;
    json records = listing(dir.file("m.3DO"))["records"];
    std::vector<int> colours;
    for (const auto& rec : records) colours.push_back(rec["colour"]);
    // One colour for each face in model order. The two 51s are the two uses of Red, and the three
    // 36s are the faces whose material gives no colour.
    EXPECT_EQ(colours, (std::vector<int>{36, 51, 16, 36, 51, 36}));

    // The same colour written as sRGB values.
    write_text(dir.file("s.mtl"), "newmtl Red\nKd " + std::to_string(252 / 255.0) + " " + std::to_string(52 / 255.0) +
                                      " " + std::to_string(52 / 255.0) + "\n");
    write_text(dir.file("s.obj"), "mtllib s.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Red\nf 1 2 3\n");
    r = run_import({"--srgb", dir.file("s.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 47 is the length of the expected text, which stops before the distance.
    EXPECT_EQ(r.out.substr(0, 47), "Material \"Red\": colour 51, the nearest (CIEDE20");
}

// A foreign material with map_Kd gives untextured polygons by default. With a texture map number
// and size, fractions become texels: u is multiplied by the width, and v is turned over and
// multiplied by the height. For 64 by 32, 0.5 0.25 gives 0.5 * 64 = 32 and (1 - 0.25) * 32 = 24,
// and 0 1 gives 0 0.
TEST(MeshimportObj, OtherTexturedMaterialsGetTexelsOnlyWhenAsked) {
    testsupport::ScratchDir dir;
    write_text(dir.file("t.mtl"), "newmtl Wood\nKd 0.5 0.3 0.1\nmap_Kd wood.png\n");
    write_text(dir.file("t.obj"),
               "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 1\nvt 0.5 0.25\nvt 1 0\nusemtl Wood\nf 1/1 2/2 3/3\n");
    auto plain = run_import({"-o", dir.file("plain.3do"), dir.file("t.obj")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(listing(dir.file("plain.3do"))["records"][0]["type"], 1);

    auto r = run_import({"--tmap", "3", "--texture-size", "64", "32", "-o", dir.file("t.3do"), dir.file("t.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", texture map 3\n"), std::string::npos) << r.out;
    json record = listing(dir.file("t.3do"))["records"][0];
    EXPECT_EQ(record["type"], 2);
    EXPECT_EQ(record["tmap"], 3);
    EXPECT_EQ(corners_of(record), json({{0, 0, 0, 0, 0}, {100000, 0, 0, 32, 24}, {0, 100000, 0, 64, 32}}));
}

// One faulty model and the message it must give. The name becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct BadModel {
    const char* name;
    std::string obj;
    std::string message;  // after "DIR/bad.obj"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadModel. It prints the case's name in place of the struct's raw bytes.
void PrintTo(const BadModel& c, std::ostream* os) { *os << c.name; }

// One corner more than the 32768 allowed. The face repeats vertex 1, so a single vertex is enough
// and the corner count is the fault reported.
std::string big_face() {
    std::string f = "v 0 0 0\nf";
    for (int i = 0; i < 32769; ++i) f += " 1";
    return f + "\n";
}

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string tmap_mtl = "mtllib t.mtl\n" + triangle + "usemtl tmap_2_colour_1\n";

class MeshimportBadModel : public testing::TestWithParam<BadModel> {};

TEST_P(MeshimportBadModel, MessageAndNothingWritten) {
    testsupport::ScratchDir dir;
    write_text(dir.file("t.mtl"), "newmtl tmap_2_colour_1\nnewmtl tmap_-2147483647_colour_1\n");
    write_text(dir.file("bad.obj"), GetParam().obj);
    // Taken once the library and the model are in place, so the comparison at the end catches an
    // output file as well as any temporary one left behind.
    auto before = entries_of(dir);
    auto r = run_import({dir.file("bad.obj")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure(dir.file("bad.obj") + GetParam().message));
    EXPECT_EQ(entries_of(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MeshimportBadModel,
    testing::Values(
        BadModel{"IndexZero", triangle + "f 0 1 2\n", ":4: vertex index 0 beyond 3 vertices\n"},
        BadModel{"IndexBeyond", triangle + "f 1 2 4\n", ":4: vertex index 4 beyond 3 vertices\n"},
        BadModel{"NegativeBeyond", triangle + "f 1 2 -4\n", ":4: vertex index -4 beyond 3 vertices\n"},
        BadModel{"IndexNotANumber", triangle + "f 1 2 x\n", ":4: bad vertex index \"x\"\n"},
        BadModel{"IndexHuge", triangle + "f 1 2 99999999999999999999\n", ":4: bad vertex index \"99999999999999999999\"\n"},
        BadModel{"TexcoordBeyond", triangle + "vt 0 0\nf 1/1 2/2 3/1\n",
                 ":5: texture coordinate index 2 beyond 1 texture coordinate\n"},
        BadModel{"TwoCorners", triangle + "f 1 2\n", ":4: face of fewer than 3 corners\n"},
        BadModel{"MissingCoordinate", "v 1 2\n", ":1: missing coordinate\n"},
        BadModel{"NotANumber", "v 1 2 z\n", ":1: coordinate z is not a number\n"},
        BadModel{"NaN", "v 1 nan 2\n", ":1: coordinate nan is not a finite number\n"},
        BadModel{"Infinite", "v 1 2 -inf\n", ":1: coordinate -inf is not a finite number\n"},
        BadModel{"OutOfDoubleRange", "v 1e999 2 3\n", ":1: coordinate 1e999 is out of range\n"},
        BadModel{"BeyondInt32", "v 0 30000 0\n", ":1: vertex 1: y 30000 is beyond the 32-bit values of an object file\n"},
        BadModel{"MarkerRange", "v 0 0 0\nv -21307.07 0 0\n",
                 ":2: vertex 2: x -21307.07 cannot be stored: its value -2130707000 would end the vertex table "
                 "(values below -2130706432 cannot be stored)\n"},
        BadModel{"TextureNotWhole", tmap_mtl + "vt 0.5 0\nf 1/1 2 3\n",
                 ":7: texture coordinates 1 (0.5 0) are not whole numbers\n"},
        BadModel{"TextureTwoSigns", tmap_mtl + "vt 1 -1\nf 1/1 2 3\n",
                 ":7: texture coordinates 1 (1 -1) have halves of two signs\n"},
        BadModel{"TextureBeyond", tmap_mtl + "vt 65536 0\nf 1/1 2 3\n",
                 ":7: texture coordinates 1 (65536 0) lie beyond u ±65535, v ±32767\n"},
        BadModel{"TextureWordEndsTheTable", tmap_mtl + "vt 0 -32600\nf 1/1 2 3\n",
                 ":7: texture coordinates 1 (0 -32600) give a texture word that would end the vertex table\n"},
        BadModel{"TooManyCorners", big_face(),
                 ":2: face of 32769 corners: an object file's faces have at most 32768\n"},
        BadModel{"LibraryAbove", "mtllib ../t.mtl\n", ":1: mtllib ../t.mtl is outside the model's folder\n"},
        BadModel{"LibraryAbsolute", "mtllib /tmp/t.mtl\n", ":1: mtllib /tmp/t.mtl is outside the model's folder\n"},
        BadModel{"LibraryUrl", "mtllib http://example.com/t.mtl\n",
                 ":1: mtllib http://example.com/t.mtl is outside the model's folder\n"},
        BadModel{"LibraryMissing", "mtllib gone.mtl\n", ":1: couldn't read the material library gone.mtl\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The name has the form tmap_N_colour_N and is read as such, but its number cannot be stored. This
// fault names the material instead of a file and line, so it doesn't fit the table of models
// above.
TEST(MeshimportObj, ARecordWordAsTextureMapIsRefused) {
    testsupport::ScratchDir dir;
    write_text(dir.file("t.mtl"), "newmtl tmap_-2147483647_colour_1\n");
    write_text(dir.file("m.obj"), "mtllib t.mtl\n" + triangle + "usemtl tmap_-2147483647_colour_1\nf 1 2 3\n");
    auto r = run_import({dir.file("m.obj")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure("Material \"tmap_-2147483647_colour_1\": texture map -2147483647 cannot be stored: it "
                             "reads as a record word\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.3DO"));
}

// Faults inside a library are given under the name written after mtllib, without the folder, and
// with the library's own line numbers. The model has neither vertices nor faces, so the library is
// checked even when no face uses it.
TEST(MeshimportObj, BadMaterialLibraryLine) {
    testsupport::ScratchDir dir;
    write_text(dir.file("t.mtl"), "Kd 1 1 1\n");
    write_text(dir.file("m.obj"), "mtllib t.mtl\n");
    EXPECT_EQ(run_import({dir.file("m.obj")}).err, failure("t.mtl:1: Kd before the first newmtl\n"));
    write_text(dir.file("t.mtl"), "newmtl a\nKd 1 x 1\n");
    EXPECT_EQ(run_import({dir.file("m.obj")}).err, failure("t.mtl:2: colour component x is not a number\n"));
}

TEST(MeshimportOutput, AnExistingFileIsReplacedOnlyWithForce) {
    testsupport::ScratchDir dir;
    write_text(dir.file("m.obj"), triangle + "f 1 2 3\n");
    write_text(dir.file("m.3DO"), "old");
    // The refusal must leave the old bytes alone, which is read back before the run with --force.
    auto r = run_import({dir.file("m.obj")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure(dir.file("m.3DO") + " exists: --force replaces it\n"));
    EXPECT_EQ(testsupport::read_text(dir.file("m.3DO")), "old");
    r = run_import({"--force", dir.file("m.obj")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir.file("m.3DO"))["records"].size(), 1u);
    // Besides the replaced file just the model may remain, so no lock or temporary file is left in
    // the folder.
    EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"m.3DO", "m.obj"}));
}

TEST(MeshimportOutput, NotWhileTheEditorHoldsItsLock) {
    testsupport::ScratchDir dir;
    write_text(dir.file("m.obj"), triangle + "f 1 2 3\n");
    write_text(dir.file("track.3do"), "old");
    // This handle plays the editor: its lock has to be held while the import runs, so it must stay
    // open until the reset below.
    auto editor = objfile::FileHandle::open_existing(dir.file("track.3do"), objfile::FileHandle::Access::read_write);
    ASSERT_EQ(editor->try_lock(), objfile::FileHandle::Lock::taken);
    // --force is given so that the refusal can come from the lock alone and not from the file's
    // existence.
    auto r = run_import({"--force", "-o", dir.file("track.3do"), dir.file("m.obj")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, failure("Couldn't lock " + dir.file("track.3do") + ": another meshplace is editing it\n"));
    EXPECT_EQ(testsupport::read_text(dir.file("track.3do")), "old");
    // Dropping the handle gives up the lock. The same command then succeeds, which shows that the
    // lock was the sole obstacle.
    editor.reset();
    EXPECT_EQ(run_import({"--force", "-o", dir.file("track.3do"), dir.file("m.obj")}).status, 0);
}

TEST(MeshimportOutput, NamesBesideTheModelAndNeverTheModelItself) {
    testsupport::ScratchDir dir;
    write_text(dir.file("car.v2.obj"), triangle + "f 1 2 3\n");
    // The default name is cut at the first dot: car.v2.obj gives car.3DO, not car.v2.3DO.
    EXPECT_EQ(run_import({dir.file("car.v2.obj")}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "car.3DO"));
    // --force doesn't extend to the model: it is refused as its own output, and its text is read
    // back unchanged.
    auto r = run_import({"--force", "-o", dir.file("car.v2.obj"), dir.file("car.v2.obj")});
    EXPECT_EQ(r.err, failure(dir.file("car.v2.obj") + " is the model itself\n"));
    EXPECT_EQ(testsupport::read_text(dir.file("car.v2.obj")), triangle + "f 1 2 3\n");
    r = run_import({"-o", dir.path().string(), dir.file("car.v2.obj")});
    EXPECT_EQ(r.err, failure("Couldn't create " + dir.path().string() + ": it is a directory\n"));
}

TEST(MeshimportCommandLine, HelpVersionAndUsageErrors) {
    auto help = run_import({"--help"});
    EXPECT_EQ(help.status, 0);
    // 71 is the length of the usage line with its newline; the rest of the help is not compared.
    EXPECT_EQ(help.out.substr(0, 71), "Usage: meshimport [-o OUTPUT] [options] MODEL.obj|MODEL.glb|MODEL.gltf\n");
    EXPECT_EQ(run_import({"--version"}).out, std::string("meshimport (meshtools) ") + objfile::meshtools_version + "\n");
    struct Case { std::vector<std::string> args; std::string message; };
    // run_import puts the program name in front, so the empty list is a command line with no
    // arguments. The tests create no a.obj, and the option faults are expected rather than a
    // failure to open it.
    const Case cases[] = {
        {{}, "Usage: meshimport [-o OUTPUT] [options] MODEL.obj|MODEL.glb|MODEL.gltf\n"},
        {{"a.obj", "b.obj"}, "Usage: meshimport [-o OUTPUT] [options] MODEL.obj|MODEL.glb|MODEL.gltf\n"},
        {{"-o"}, "Option -o needs a value\n"},
        {{"--scale", "0", "a.obj"}, "Option --scale needs a positive number, not 0\n"},
        {{"--scale", "nan", "a.obj"}, "Option --scale needs a positive number, not nan\n"},
        {{"--tmap", "3", "a.obj"}, "--tmap and --texture-size go together\n"},
        {{"--texture-size", "0", "4", "a.obj"}, "Option --texture-size needs a positive integer, not 0\n"},
        {{"--bogus", "a.obj"}, "Unknown option --bogus\n"},
        {{"model.stl"}, "Unknown model type of model.stl: use an .obj, .glb or .gltf file\n"},
        {{"/nonexistent/model.obj"}, "Couldn't open /nonexistent/model.obj\n"},
    };
    for (const Case& c : cases) {
        auto r = run_import(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, failure(c.message));
    }
}

// The command line as the other tools read it: -h and -V, options after
// the model, "--" before a model that looks like an option, --help over
// anything else.
TEST(MeshimportCommandLine, Convention) {
    // The long options give the expected texts, so the cases below check that other spellings and
    // positions print exactly the same.
    const std::string help = run_import({"--help"}).out, version = run_import({"--version"}).out;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // Help and version win over an unknown option, a surplus model or a bad value, even when they
    // come last. After "--", -h is a model name and fails for its type. A bad --scale after a
    // model that can't be opened is still the fault reported, so options are checked first.
    // --texture-size takes two values, and with 4 alone the second is missing.
    const Case cases[] = {
        {{"-h"}, 0, help, ""},
        {{"-V"}, 0, version, ""},
        {{"--bogus", "a.obj", "b.obj", "--help"}, 0, help, ""},
        {{"--scale", "0", "-V"}, 0, version, ""},
        {{"--", "-h"}, 3, "", failure("Unknown model type of -h: use an .obj, .glb or .gltf file\n")},
        {{"/nonexistent/model.obj", "--scale", "0"}, 3, "", failure("Option --scale needs a positive number, not 0\n")},
        {{"a.obj", "--texture-size", "4"}, 3, "", failure("Option --texture-size needs a value\n")},
        {{"--scale=0", "a.obj"}, 3, "", failure("Option --scale needs a positive number, not 0\n")},
    };
    for (const Case& c : cases) {
        auto r = run_import(c.args);
        // The first argument labels a failure, so each case here needs at least one; the empty
        // command line is covered in the test above.
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

}  // namespace
