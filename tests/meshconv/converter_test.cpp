#include "meshconv/converter.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "meshconv/outfiles.hpp"
#include "meshconv/threedv.hpp"
#include "support/platform.hpp"
#include "support/scratch.hpp"
#include "tools/examples.hpp"
#include "tools/objbuild.hpp"

using objbuild::ObjBuilder;
namespace fs = std::filesystem;

namespace {

const std::string abort_line = "Abnormal program termination\n";

struct Outcome {
    int status;
    std::string err;
};

Outcome convert(const std::vector<std::string>& args) {
    objfile::StringSink out, err;
    int status = meshconv::run(args, out, err);
    EXPECT_EQ(out.text, "");
    return {status, err.text};
}

Outcome convert(const std::string& path) { return convert({"meshconv", path}); }

std::string read_text(const std::string& path) {
    auto bytes = objbuild::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Record words as body values.
constexpr auto type1_word = static_cast<std::int32_t>(0x80000001u);
constexpr auto type14_word = static_cast<std::int32_t>(0x8000000Eu);

// The 180-byte object file of the worked example, bundled as examples/cube.3do.
ObjBuilder worked_example() { return objbuild::examples::cube(); }

const char* const worked_example_3dv =
    "shell {; Vertices = 7, Faces = 2\n"
    "vertex {\n"
    "(   0.000   0.000   0.000 )\n"
    "(   1.500   0.000   0.000 )\n"
    "(   1.500   2.500  -1.000 )\n"
    "(  -0.012   2.500   0.000 )\n"
    "(  -0.012   2.500   0.000 )\n"
    "(   1.500   2.500  -1.000 )\n"
    "(   0.000   0.000   0.000 )\n"
    "}\n"
    "faces {\n"
    "4 0 1 2 3\n"
    "3 4 5 6\n"
    "}\n"
    "face_colors {\n"
    "(   0.988   0.204   0.204 )\n"
    "(   0.988   0.988   0.988 )\n"
    "}\n"
    "}\n";

const char* const faceless_3dv =
    "shell {; Vertices = 0, Faces = 0\n"
    "vertex {\n}\n"
    "faces {\n}\n"
    "face_colors {\n}\n"
    "}\n";

// Converts `b` written as obj.3do in a fresh directory; gives the 3DV text.
std::string converted(const ObjBuilder& b) {
    testsupport::ScratchDir dir;
    b.write(dir.file("obj.3do"));
    Outcome o = convert(dir.file("obj.3do"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"obj.3do", "obj.3DV"}));
    return o.status == 0 ? read_text(dir.file("obj.3DV")) : std::string();
}

}  // namespace

TEST(MeshconvConvert, WorkedExampleByteForByte) {
    auto bytes = worked_example().bytes();
    ASSERT_EQ(bytes.size(), 180u);
    EXPECT_EQ(converted(worked_example()), worked_example_3dv);
}

// The bundled track and the objects of the demo are what mkexamples writes,
// and each of their faces has a colour of the table, not one of its unused
// entries, which hold magenta (the demo's own file only shows a listing).
TEST(MeshconvConvert, BundledExamplesUseColoursOfTheTable) {
    const std::string placeholder = meshconv::colour_line(meshconv::colour_of(1));
    ASSERT_EQ(placeholder, "(   0.988   0.000   0.988 )\n");
    const std::pair<std::string, ObjBuilder> examples[] = {{"track", objbuild::examples::track()},
                                                           {"tree", objbuild::examples::tree()},
                                                           {"house", objbuild::examples::house()},
                                                           {"cube", objbuild::examples::cube()}};
    for (const auto& [name, builder] : examples) {
        SCOPED_TRACE(name);
        EXPECT_EQ(objbuild::read_file(MESHTOOLS_SOURCE_DIR "/examples/" + name + ".3do"), builder.bytes())
            << "examples/ is not what mkexamples writes";
        std::string text = converted(builder);
        std::size_t colours = text.find("face_colors {\n");
        ASSERT_NE(colours, std::string::npos);
        EXPECT_EQ(text.find(placeholder, colours), std::string::npos) << text.substr(colours);
    }
}

TEST(MeshconvConvert, FilesWithoutFacesGiveEightLines) {
    // Only vertex data; only a header; records of types the search does not
    // accept (a type 15 ahead of every type 1 to 4 is not even a record).
    EXPECT_EQ(converted(ObjBuilder().vertex(1, 2, 3).vertex(4, 5, 6)), faceless_3dv);
    EXPECT_EQ(converted(ObjBuilder()), faceless_3dv);
    // Name counts that put the data area beyond the end of the file.
    EXPECT_EQ(converted(ObjBuilder().counts(INT32_MAX, INT32_MAX, INT32_MAX).record(1, {5, 0, 0})), faceless_3dv);
    EXPECT_EQ(converted(ObjBuilder().tdo("TREE").record(15, {1, 2, 3, 4, 5, 6, -1}).record(5, {1, 2, 3, 4, 5, 6})),
              faceless_3dv);
}

TEST(MeshconvConvert, PassOverRecordsAndStrayWords) {
    // A type 15 ahead of the first type 1..4 record is searched through: the
    // type 14 word in its body is never read as a record word. After the
    // start, stray words are passed over and every valid type is read over.
    auto b = ObjBuilder()
                 .vertex(100000, 0, 0)
                 .record(15, {type14_word, 0, 0, 0, 0, 0, -1})
                 .record(3, {0, 0, 0})
                 .word(0x12345678)
                 .word(0x80010001)  // mid bytes not 0
                 .word(0x00000001)  // marker not 0x80
                 .record(5, {1, 2, 3, 4, 5, 6})
                 .record(6, {1, 2, 3, 4, 5, 6, 7})
                 .record(7, {1, 2, 3, 4, 5, 6, 7, 8})
                 .record(8, {1, 2, 3, 4, 5, 6, 7, 8})
                 .record(9, {1, 2, 3, 4, 5, 6, 7, 8})
                 .record(10, {1, 2, 3, 4, 5, 6, 7})
                 .record(11, {0})
                 .record(11, {2, type1_word, type14_word})
                 .record(12, {1, 2, 3, 4})
                 .record(13, {1, 2, 3, 4, 5, 6, 7, 8})
                 .record(15, {1, 2, 3, 4, 5, 6, -1})
                 .record(16, {type1_word, 0})
                 .record(16, {0, 1, type14_word})
                 .record(17, {1, 2, 3, 4})
                 .record(1, {307, 0, 0});  // colour 307 uses its low byte, 51
    EXPECT_EQ(converted(b),
              "shell {; Vertices = 1, Faces = 1\n"
              "vertex {\n(   1.000   0.000   0.000 )\n}\n"
              "faces {\n1 0\n}\n"
              "face_colors {\n(   0.988   0.204   0.204 )\n}\n"
              "}\n");
}

TEST(MeshconvConvert, FacesWithoutCornersStillCount) {
    auto b = ObjBuilder().record(1, {0, -1}).record(2, {0, 1, -3}).record(1, {221, INT32_MIN});
    EXPECT_EQ(converted(b),
              "shell {; Vertices = 0, Faces = 3\n"
              "vertex {\n}\n"
              "faces {\n0\n-2\n-2147483647\n}\n"
              "face_colors {\n"
              "(   0.000   0.000   0.000 )\n(   0.988   0.000   0.988 )\n(   0.988   0.988   0.988 )\n"
              "}\n}\n");
}

TEST(MeshconvConvert, ValueCountsThatSkipPastTheEndFinishTheFile) {
    auto b = ObjBuilder().vertex(0, 0, 0).record(1, {16, 0, 0}).record(11, {INT32_MAX});
    EXPECT_EQ(converted(b),
              "shell {; Vertices = 1, Faces = 1\n"
              "vertex {\n(   0.000   0.000   0.000 )\n}\n"
              "faces {\n1 0\n}\n"
              "face_colors {\n(   0.988   0.988   0.988 )\n}\n"
              "}\n");
    auto c = ObjBuilder().record(3, {0, 0, 0}).record(16, {0, 1000});
    EXPECT_EQ(converted(c), faceless_3dv);
}

TEST(MeshconvConvert, CornersBesideTheEntriesOfTheVertexTable) {
    // The table's entries all print in their fields; corners between its
    // entries, across its end and past it read other words as coordinates.
    auto b = ObjBuilder()
                 .vertex(100000, 200000, 300000, 2000000000)
                 .vertex(-5000, 0, 7)
                 .record(1, {16, 4, 0, 4, 20, 36, 40});
    EXPECT_EQ(converted(b),
              "shell {; Vertices = 5, Faces = 1\n"
              "vertex {\n"
              "(   1.000   2.000   3.000 )\n"
              "(   2.000   3.000 20000.000 )\n"
              "(  -0.050   0.000   0.000 )\n"
              "( -21474.836   0.000   0.000 )\n"
              "(   0.000   0.000   0.000 )\n"
              "}\n"
              "faces {\n5 0 1 2 3 4\n}\n"
              "face_colors {\n(   0.988   0.988   0.988 )\n}\n"
              "}\n");
}

// A random object file of many polygons over extreme coordinates, against
// a 3DV text built from the same polygons with printf, larger than every
// buffer of the converter.
TEST(MeshconvConvert, LargeObjectMatchesPrintf) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> small(-3000000, 3000000);
    const int vertex_count = 5000;
    std::vector<std::array<std::int32_t, 3>> table;
    ObjBuilder b;
    b.mip("A").pmp("B").tdo("C");
    for (int i = 0; i < vertex_count; ++i) {
        std::array<std::int32_t, 3> v{};
        for (auto& c : v) c = i % 3 == 0 ? any(random) : small(random) / 50 * 50 + (i % 2);
        table.push_back(v);
        b.vertex(v[0], v[1], v[2], static_cast<std::int32_t>(random()));
    }
    std::string vertices, faces, colours;
    std::int64_t nvertices = 0, nfaces = 0;
    auto fixed3 = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%7.3f", v);
        return std::string(text);
    };
    b.record(3, {0, 9, 9});
    for (int f = 0; f < 40000; ++f) {
        int corners = 3 + static_cast<int>(random() % 6);
        auto colour = static_cast<std::int32_t>(random() % 300);
        std::vector<std::int32_t> body;
        if (f % 2 == 1) body.push_back(static_cast<std::int32_t>(random()));
        body.push_back(colour);
        body.push_back(corners - 1);
        faces += std::to_string(corners);
        for (int k = 0; k < corners; ++k) {
            int v = static_cast<int>(random() % vertex_count);
            body.push_back(20 * v);
            faces += ' ';
            faces += std::to_string(nvertices++);
            vertices += "( " + fixed3(table[v][0] / 100000.0) + " " + fixed3(table[v][1] / 100000.0) + " " +
                        fixed3(table[v][2] / 100000.0) + " )\n";
        }
        faces += "\n";
        std::size_t coloff = 4 * std::size_t(colour & 0xff);
        colours += "( " + fixed3(meshconv::def_coltab[coloff + 2] / 255.0) + " " +
                   fixed3(meshconv::def_coltab[coloff + 1] / 255.0) + " " +
                   fixed3(meshconv::def_coltab[coloff] / 255.0) + " )\n";
        ++nfaces;
        b.record(f % 2 == 1 ? 2 : 1, body);
        if (f % 97 == 0) b.record(16, {1, 2, 5, 6}).record(12, {1, 2, 3, 4});
    }
    std::string expected = "shell {; Vertices = " + std::to_string(nvertices) + ", Faces = " +
                           std::to_string(nfaces) + "\nvertex {\n" + vertices + "}\nfaces {\n" + faces +
                           "}\nface_colors {\n" + colours + "}\n}\n";
    std::string got = converted(b);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// Each failure of the flow: its message and the abnormal end, and afterwards
// no output or scratch file, and the 3DV file that was there untouched.
struct FailureCase {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* message;
};

std::vector<FailureCase> failure_cases() {
    auto face = [](ObjBuilder b) { return b.bytes(); };
    ObjBuilder started = ObjBuilder().vertex(0, 0, 0).record(3, {0, 0, 0});
    return {
        {"short header", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Couldn't read 3do header\n"},
        {"negative name count", ObjBuilder().counts(-10, 0, 0).vertex(0, 0, 0).bytes(),
         "Couldn't save begin of vertex table\n"},
        {"1 byte over in the search", ObjBuilder().vertex(1, 2, 3).raw({7}).bytes(), "Couldn't read value\n"},
        {"3 bytes over in the search", ObjBuilder().vertex(1, 2, 3).raw({7, 7, 7}).bytes(),
         "Couldn't read value\n"},
        {"1 byte after the last record", ObjBuilder(started).raw({1}).bytes(), "Couldn't read mid type\n"},
        {"2 bytes after the last record", ObjBuilder(started).raw({1, 0}).bytes(), "Couldn't read mid type\n"},
        {"3 bytes after the last record", ObjBuilder(started).raw({1, 0, 0}).bytes(),
         "Couldn't read object type rest\n"},
        {"type 14", ObjBuilder(started).record(14).bytes(), "Unknown type 14\n"},
        {"type 0", ObjBuilder(started).word(0x80000000).bytes(), "Unknown type 0\n"},
        {"type 18", ObjBuilder(started).record(18).bytes(), "Unknown type 18\n"},
        {"type 255", ObjBuilder(started).record(255).bytes(), "Unknown type 255\n"},
        {"fixed body cut short", ObjBuilder(started).record(9, {1, 2, 3}).bytes(), "Couldn't read partbytes\n"},
        {"type 3 body cut short", ObjBuilder().record(3, {0, 0}).bytes(), "Couldn't read partbytes\n"},
        {"type 11 count cut short", ObjBuilder(started).record(11).raw({1, 0}).bytes(),
         "Couldn't read value count\n"},
        {"type 16 count cut short", ObjBuilder(started).record(16, {5}).bytes(), "Couldn't read value count\n"},
        {"type 11 negative count", ObjBuilder(started).record(11, {-1}).bytes(),
         "Couldn't skip type 0x0B bytes\n"},
        {"type 16 negative count", ObjBuilder(started).record(16, {0, INT32_MIN}).bytes(),
         "Couldn't skip type 0x10 bytes\n"},
        {"T01 header cut short", face(ObjBuilder().record(1, {5})), "Couldn't read T01 header\n"},
        {"T02 header cut short", face(ObjBuilder().record(2, {7, 5})), "Couldn't read T02 header\n"},
        {"vertex offset missing", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 2, 0, 0})),
         "Couldn't get vertex offset\n"},
        {"vertex offset cut short", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0}).raw({0, 0})),
         "Couldn't get vertex offset\n"},
        {"vertices 2147483647 in a short file", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, INT32_MAX, 0, 0})),
         "Couldn't get vertex offset\n"},
        {"vertex before the file", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, -40})),
         "Couldn't seek to vertex\n"},
        {"vertex one byte before the file", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, -21})),
         "Couldn't seek to vertex\n"},
        {"vertex offset -2147483648", face(ObjBuilder().vertex(0, 0, 0).record(2, {1, 5, 0, INT32_MIN})),
         "Couldn't seek to vertex\n"},
        {"vertex past the end", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 1000})),
         "Couldn't read vertex\n"},
        {"vertex offset 2147483647", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, INT32_MAX})),
         "Couldn't read vertex\n"},
        {"vertex entry cut by the end", face(ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 20})),
         "Couldn't read vertex\n"},
    };
}

TEST(MeshconvFailures, EachEndsWithItsMessageAndLeavesNothing) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        objbuild::write_file(dir.file("obj.3do"), c.file);
        objbuild::write_file(dir.file("obj.3DV"), {'o', 'l', 'd', '\n'});
        Outcome o = convert(dir.file("obj.3do"));
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, std::string(c.message) + abort_line);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"obj.3do", "obj.3DV"}));
        EXPECT_EQ(read_text(dir.file("obj.3DV")), "old\n");
        EXPECT_EQ(objbuild::read_file(dir.file("obj.3do")), c.file);
    }
}

TEST(MeshconvFailures, CommandLineAndFiles) {
    testsupport::ScratchDir dir;
    const std::string usage = "meshconv objefile.3do\n" + abort_line;
    EXPECT_EQ(convert(std::vector<std::string>{"meshconv"}).err, usage);
    Outcome two = convert({"meshconv", dir.file("a.3do"), dir.file("b.3do")});
    EXPECT_EQ(two.status, 3);
    EXPECT_EQ(two.err, usage);

    const std::string cannot_open = "Couldn't open 3do file\n" + abort_line;
    EXPECT_EQ(convert(dir.file("missing.3do")).err, cannot_open);
    fs::create_directory(dir.file("folder.3do"));
    EXPECT_EQ(convert(dir.file("folder.3do")).err, cannot_open);

    // The output name is taken by a directory.
    worked_example().write(dir.file("car.3do"));
    fs::create_directory(dir.file("car.3DV"));
    Outcome o = convert(dir.file("car.3do"));
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Couldn't create 3DV.TXT\n" + abort_line);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder.3do", "car.3do", "car.3DV"}));
}

TEST(MeshconvOutputName, RuleAppliesToTheFileNamePart) {
    const std::pair<const char*, const char*> cases[] = {
        {"CAR.3DO", "CAR.3DV"},          {"car.3do", "car.3DV"},        {"A.B.C", "A.3DV"},
        {"CAR", "OBJECT.3DV"},           {"data/car.3do", "data/car.3DV"}, {"../car.3do", "../car.3DV"},
        {"a.b/car", "a.b/OBJECT.3DV"},   {"/x/y.z/w.3do", "/x/y.z/w.3DV"}, {".hidden", ".3DV"},
        {"dir/.3do", "dir/.3DV"},        {"x.3DV", "x.3DV"},
#ifdef _WIN32  // '\\' and a drive letter end the directory part too
        {"my.dir\\car.3do", "my.dir\\car.3DV"}, {"C:car.3do", "C:car.3DV"}, {"C:\\a.b\\car", "C:\\a.b\\OBJECT.3DV"},
        {"x.y/a.b\\car.3do", "x.y/a.b\\car.3DV"},
#else  // '\\' is a character of file names like any other
        {"my.dir\\car.3do", "my.3DV"},   {"C:car.3do", "C:car.3DV"},
#endif
    };
    for (auto [in, out] : cases) EXPECT_EQ(meshconv::output_name(in), out) << in;
}

TEST(MeshconvOutputName, ConversionWritesBesideTheObjectFile) {
    testsupport::ScratchDir dir;
    fs::create_directories(dir.path() / "data" / "sub.d");
    std::string long_name(240, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {"data/sub.d/car.3do", "data/sub.d/car.3DV"},
        {"data/sub.d/A.B.C", "data/sub.d/A.3DV"},
        {"data/sub.d/CAR", "data/sub.d/OBJECT.3DV"},
        {"data/" + long_name + ".3do", "data/" + long_name + ".3DV"},
    };
    for (const auto& [in, out] : cases) {
        worked_example().write(dir.file(in));
        Outcome o = convert(dir.file(in));
        EXPECT_EQ(o.status, 0) << in << ": " << o.err;
        EXPECT_EQ(read_text(dir.file(out)), worked_example_3dv) << in;
    }
    EXPECT_EQ(names_in(dir.path() / "data" / "sub.d"),
              (std::set<std::string>{"car.3do", "car.3DV", "A.B.C", "A.3DV", "CAR", "OBJECT.3DV"}));
}

// A regular file that the output replaces keeps its permission bits; a new
// one gets the mode of a new file.
TEST(MeshconvOutputName, ReplacesAnOldFileKeepingItsPermissionBits) {
    SKIP_ON_WINDOWS("POSIX file modes and the umask");
    const std::pair<std::optional<fs::perms>, unsigned> cases[] = {
        {std::nullopt, 0640u},
        {fs::perms::owner_read | fs::perms::owner_write, 0600u},
        {fs::perms::owner_all | fs::perms::others_all, 0707u},
    };
    for (const auto& [old_mode, expected] : cases) {
        SCOPED_TRACE(expected);
        testsupport::ScratchDir dir;
        worked_example().write(dir.file("car.3do"));
        if (old_mode) {
            objbuild::write_file(dir.file("car.3DV"), {'o', 'l', 'd'});
            fs::permissions(dir.file("car.3DV"), *old_mode);
        }
        mode_t old_mask = umask(027);
        Outcome o = convert(dir.file("car.3do"));
        umask(old_mask);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(read_text(dir.file("car.3DV")), worked_example_3dv);
        struct stat st {};
        ASSERT_EQ(stat(dir.file("car.3DV").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected);
    }
}

TEST(MeshconvSameFile, OutputThatWouldBeTheInputIsRefused) {
    testsupport::ScratchDir dir;
    auto bytes = worked_example().bytes();
    objbuild::write_file(dir.file("x.3DV"), bytes);
    objbuild::write_file(dir.file("y.3do"), bytes);
    objbuild::write_file(dir.file("z.3do"), bytes);
    fs::create_hard_link(dir.file("z.3do"), dir.file("z.3DV"));
#ifdef _WIN32
    // Symbolic links need privileges there that a user does not have.
    const std::set<std::string> names{"x.3DV", "y.3do", "z.3do", "z.3DV"};
    for (const char* name : {"x.3DV", "z.3do"}) {
#else
    fs::create_symlink("y.3do", dir.file("y.3DV"));
    const std::set<std::string> names{"x.3DV", "y.3do", "y.3DV", "z.3do", "z.3DV"};
    for (const char* name : {"x.3DV", "y.3do", "z.3do"}) {
#endif
        Outcome o = convert(dir.file(name));
        std::string output = meshconv::output_name(dir.file(name));
        EXPECT_EQ(o.status, 3) << name;
        EXPECT_EQ(o.err, "Output file " + output + " is the 3do file itself\n" + abort_line);
        EXPECT_EQ(objbuild::read_file(dir.file(name)), bytes) << name;
    }
    EXPECT_EQ(names_in(dir.path()), names);
}

TEST(MeshconvSameFile, NamesThatMerelyLookAlikeAreDifferentFiles) {
    SKIP_ON_WINDOWS("file names that differ only in letter case name one file");
    testsupport::ScratchDir dir;
    auto bytes = worked_example().bytes();
    objbuild::write_file(dir.file("x.3dv"), bytes);
    objbuild::write_file(dir.file("x.3DV"), {'o', 'l', 'd'});
    Outcome o = convert(dir.file("x.3dv"));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(objbuild::read_file(dir.file("x.3dv")), bytes);
    EXPECT_EQ(read_text(dir.file("x.3DV")), worked_example_3dv);
}
