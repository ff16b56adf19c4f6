// The bundled examples and the benchmark file generator.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "objfile/format.hpp"
#include "run_listing.hpp"
#include "support/program.hpp"

using listingtest::list_args;
using testsupport::run_program;

namespace {

// Built programs come from the build tree and committed examples from the source tree. Both paths
// end in a slash because the tests append bare file names to them.
const std::string tools_dir = MESHTOOLS_BINARY_DIR "/tools/";
const std::string examples_dir = MESHTOOLS_SOURCE_DIR "/examples/";

// The generator writes into a scratch directory, so the committed files are only read. The exit
// status is asserted first, because the comparison means nothing if the files were not written.
TEST(Examples, RegeneratedFilesEqualTheCommittedOnes) {
    testsupport::ScratchDir dir;
    auto o = run_program(tools_dir + "mkexamples", {dir.path().string()});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* name : {"demo.3do", "cube.3do", "track.3do"})
        EXPECT_EQ(objbuild::read_file(dir.file(name)), objbuild::read_file(examples_dir + name)) << name;
}

TEST(Examples, ListAsDescribed) {
    EXPECT_EQ(objbuild::read_file(examples_dir + "cube.3do").size(), 180u);
    auto demo = list_args({"meshlist", examples_dir + "demo.3do"});
    // This is the same text that the listing tests expect of the in-memory example object, so the
    // file on disk and its builder cannot drift apart in what they list.
    EXPECT_EQ(demo.out,
              "\n[    60] Type  1 colour=5 (0,0,0) (100,0,0) (0,100,0)"
              "\n[    84] Type  2 tmap=7 colour=12 (0,0,0 {0,0}) (100,0,0 {3,5}) (0,100,0 {-1,0})"
              "\n[   112] Type 15 position=(1000,2000,3000) orientation=(0,90,0) CAR"
              "\n[   144] Type 11 [111] [222]");

    auto track = list_args({"meshlist", examples_dir + "track.3do"});
    ASSERT_EQ(track.status, 0) << track.err;
    std::map<std::string, int> placed;
    // `at` stands on the newline that opens a listing line, and the search resumes one past it so
    // that the loop moves on.
    for (std::size_t at = 0; (at = track.out.find("\n[", at + 1)) != std::string::npos;) {
        // On the last line the inner find gives npos, and the count that results is far longer
        // than the text. substr cuts it at the end, so that line needs no case of its own.
        std::string line = track.out.substr(at + 1, track.out.find('\n', at + 1) - at - 1);
        // The object's name ends a type 15 line, so the text after the last space is the name:
        // "orientation=(0,90,0) CAR" counts under "CAR".
        if (line.find("Type 15") != std::string::npos) ++placed[line.substr(line.rfind(' ') + 1)];
    }
    EXPECT_EQ(placed, (std::map<std::string, int>{{"HOUSE", 1}, {"TREE", 3}}));
}

// The rules of a well-formed object file, checked on its bytes.
struct Shape {
    // Tests read this with operator[], so a type that never occurred reads as 0.
    std::map<int, int> records_of_type;
    std::vector<std::int64_t> tree_offsets;  // data offsets of placements of TREE
    std::int64_t stream_start = 0;
    std::int64_t data_size = 0;
    // The starting values of the lowest and highest corner are out of reach, so the first corner
    // seen replaces both. They stay as they are when the file has no polygons.
    std::int64_t lowest_corner = INT64_MAX;  // data offsets that corners name
    std::int64_t highest_corner = -1;
    // In bytes, with any count word included but not the record word before the body.
    std::int64_t longest_body = 0;
    std::set<std::int32_t> texture_maps;  // that textured polygons name
};

// `pos` counts from the start of the file, so callers add the data area's start to a data offset.
// Nothing is checked against the size here; the caller must know that four bytes are there.
std::int32_t word_at(const std::vector<std::uint8_t>& bytes, std::int64_t pos) {
    return objfile::get_le32(bytes.data() + pos);
}

// Matches the little-endian words 0x80000001 to 0x8000000F. Types 16 and 17 lie outside the range,
// so a body word of 0x80000010 does not count as a record word.
bool looks_like_record_word(const std::uint8_t* w) {
    return w[0] >= 1 && w[0] <= 15 && w[1] == 0 && w[2] == 0 && w[3] == 0x80;
}

// Checks the values of one record whose body is already known to lie within the data area. `d` is
// a file position, while `body` and `vertex_table_end` are data offsets. It returns void and
// reports through `shape` because the ASSERT macros can only leave a void function.
void check_body(const std::vector<std::uint8_t>& bytes, std::int64_t d, std::int64_t body, int type,
                const objfile::F3DO_HEADER& h, std::int64_t vertex_table_end, Shape& shape) {
    auto value = [&](int n) { return word_at(bytes, d + body + 4 * n); };
    auto check_corners = [&](int first, std::int32_t vertices) {
        ASSERT_GE(vertices, 2) << "at " << body;
        ASSERT_LE(vertices, 7) << "at " << body;
        // The stored count is one less than the number of corners, hence the <=: a count of 2 is a
        // triangle, and the allowed 2 to 7 give three to eight corners.
        for (int c = 0; c <= vertices; ++c) {
            std::int32_t off = value(first + c);
            // A corner is the byte offset of a vertex entry, and entries are 20 bytes long, so 0,
            // 20 and 40 name the first three.
            ASSERT_TRUE(off >= 0 && off % 20 == 0 && off < vertex_table_end) << "corner at " << body;
            shape.lowest_corner = std::min<std::int64_t>(shape.lowest_corner, off);
            shape.highest_corner = std::max<std::int64_t>(shape.highest_corner, off);
        }
    };
    switch (type) {
    case 1:
        ASSERT_TRUE(value(0) >= 0 && value(0) <= 255);
        return check_corners(2, value(1));
    case 2:
        ASSERT_TRUE(value(1) >= 0 && value(1) <= 255);
        shape.texture_maps.insert(value(0));
        return check_corners(3, value(2));
    case 3:
        ASSERT_TRUE(value(0) >= 0 && value(0) < h.pmpcnt);
        return;
    case 4:
        ASSERT_TRUE(value(0) >= 0 && value(0) < h.mipcnt);
        ASSERT_TRUE(value(1) >= 0 && value(1) <= 255);
        return;
    case 15: {
        // Placements name their object by a negative number, -1 being the first name of the table;
        // tdo_index turns that into an index from 0, or nothing if it is out of range.
        auto index = objfile::tdo_index(value(6), h.f3docnt);
        ASSERT_TRUE(index.has_value());
        // The names follow the 20-byte header, 8 bytes each: first the mip names, then the pmp
        // names, then the objects. With 2 mips and 1 pmp, object 1 is at 20 + 8 * 4 = 52.
        if (objfile::entry_name(bytes.data() + 20 + 8 * (h.mipcnt + h.pmpcnt + *index)) == "TREE")
            shape.tree_offsets.push_back(body - 4);
        return;
    }
    default:
        return;
    }
}

// Walks the whole file once, first the vertex table and then record by record. It returns a value,
// so it can only use EXPECT, and it must leave its loops itself where going on would read wrong
// data.
Shape check_well_formed(const std::vector<std::uint8_t>& bytes) {
    Shape shape;
    auto h = objfile::F3DO_HEADER::decode(bytes.data());
    for (auto count : {h.mipcnt, h.pmpcnt, h.f3docnt}) EXPECT_TRUE(count >= 0 && count <= 100);
    std::int64_t d = objfile::data_area_start(h);
    std::int64_t size = static_cast<std::int64_t>(bytes.size()) - d;
    EXPECT_EQ(h.length1, size);
    shape.data_size = size;

    // No length is stored for the vertex table: it ends at the first word whose top byte is 0x80.
    // No vertex value may therefore have that top byte, or the table would seem to end early.
    std::int64_t pos = 0;
    while (pos < size && bytes[d + pos + 3] != 0x80) pos += 4;
    EXPECT_EQ(pos % 20, 0);
    for (std::int64_t v = 0; v < pos; v += 20) EXPECT_EQ(word_at(bytes, d + v), 0) << "vertex at " << v;
    std::int64_t vertex_table_end = shape.stream_start = pos;

    // HasFailure looks at the whole test so far, so one bad record ends the walk instead of
    // causing a string of follow-on failures.
    while (pos < size && !testing::Test::HasFailure()) {
        const std::uint8_t* w = bytes.data() + d + pos;
        EXPECT_TRUE(w[1] == 0 && w[2] == 0 && w[3] == 0x80) << "record word at " << pos;
        int type = w[0];
        auto fixed = objfile::fixed_body_size(type);
        EXPECT_TRUE(fixed && type <= 17) << "type " << type << " at " << pos;
        // EXPECT does not leave the function, and `*fixed` below needs a value.
        if (!fixed) break;
        if (pos == vertex_table_end) {
            EXPECT_TRUE(type >= 1 && type <= 4);
        }
        std::int64_t body = pos + 4;
        std::int64_t length = *fixed;
        // The count is the last word of the fixed part, and count + 1 corners follow. A triangle
        // of type 1 has 8 + 4 * 3 = 20 bytes of body, so with its record word it takes 24.
        // Widening before the + 1 keeps a count of 2147483647 from overflowing.
        if (type == 1 || type == 2) length += 4 * (std::int64_t{word_at(bytes, d + body + *fixed - 4)} + 1);
        // Here the count is exact: type 11 with a count of 2 has a body of 4 + 4 * 2 = 12 bytes.
        if (type == 11 || type == 16) {
            std::int32_t count = word_at(bytes, d + body + *fixed - 4);
            EXPECT_GE(count, 0);
            length += 4 * std::int64_t{count};
        }
        EXPECT_LE(body + length, size);
        // The scan of the body and check_body both read up to the body's end, so a record that
        // runs past the data must stop here.
        if (body + length > size) break;
        for (std::int64_t b = body; b < body + length; b += 4)
            EXPECT_FALSE(looks_like_record_word(bytes.data() + d + b)) << "body word at " << b;
        check_body(bytes, d, body, type, h, vertex_table_end, shape);
        shape.longest_body = std::max(shape.longest_body, length);
        ++shape.records_of_type[type];
        pos = body + length;
    }
    // Also fails when the loop was left early, so a walk that was cut short cannot pass for a
    // complete one.
    EXPECT_EQ(pos, size);
    return shape;
}

TEST(Genobj, WritesAWellFormedPolygonRichFile) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("big.3do");
    auto o = run_program(tools_dir + "genobj", {path, "2", "7"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto bytes = objbuild::read_file(path);
    EXPECT_NEAR(static_cast<double>(bytes.size()), 2.0 * 1048576, 2048);

    Shape shape = check_well_formed(bytes);
    int records = 0;
    for (auto [type, n] : shape.records_of_type) records += n;
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17})
        EXPECT_GT(shape.records_of_type[type], 0) << "type " << type;
    EXPECT_GT(shape.records_of_type[1] + shape.records_of_type[2], records * 9 / 10);
    EXPECT_GT(shape.records_of_type[15], 7);  // other objects are placed too

    // One placement of TREE in each seventh of the record stream.
    ASSERT_EQ(shape.tree_offsets.size(), 7u);
    std::int64_t stream = shape.data_size - shape.stream_start;
    // The walk collects offsets in file order, so the k-th one belongs to the k-th seventh.
    // Multiplying before dividing keeps the bounds exact to the byte: in a stream of 700 bytes, k
    // = 2 covers 200 to 299.
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_GE(shape.tree_offsets[k], shape.stream_start + stream * std::int64_t(k) / 7) << k;
        EXPECT_LT(shape.tree_offsets[k], shape.stream_start + stream * std::int64_t(k + 1) / 7) << k;
    }

    auto listing = list_args({"meshlist", path});
    EXPECT_EQ(listing.status, 0) << listing.err;

    std::string again = dir.file("again.3do");
    ASSERT_EQ(run_program(tools_dir + "genobj", {again, "2", "7"}).status, 0);
    EXPECT_EQ(objbuild::read_file(again), bytes);
}

TEST(Genobj, WritesAHardFileAsWellFormed) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("hard.3do");
    auto o = run_program(tools_dir + "genobj", {"--hard", path, "6", "7"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto bytes = objbuild::read_file(path);
    EXPECT_NEAR(static_cast<double>(bytes.size()), 6.0 * 1048576, 2048);

    Shape shape = check_well_formed(bytes);
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17})
        EXPECT_GT(shape.records_of_type[type], 0) << "type " << type;
    EXPECT_EQ(shape.tree_offsets.size(), 7u);
    // A vertex table of 1 MB whose entries are named from end to end, and
    // value lists of hundreds of values.
    EXPECT_GT(shape.stream_start, 1048576 - 20);
    // Together with the bound above and the multiple of 20 that check_well_formed expects, this
    // leaves one size: 52428 entries, 1048560 bytes.
    EXPECT_LE(shape.stream_start, 1048576);
    EXPECT_LT(shape.lowest_corner, 1000);
    EXPECT_GT(shape.highest_corner, shape.stream_start - 1000);
    EXPECT_GT(shape.longest_body, 4 * 1000);

    // Coordinates and texture words over the whole 32-bit range: about half
    // of them have ten digits, and some are near both ends.
    std::int64_t d = objfile::data_area_start(objfile::F3DO_HEADER::decode(bytes.data()));
    int words = 0, ten_digits = 0, near_min = 0, near_max = 0;
    for (std::int64_t v = 0; v < shape.stream_start; v += 20) {
        // Word 0 of an entry is skipped because it has to be 0; words 1 to 4 are the three
        // coordinates and the texture word.
        for (int k = 1; k <= 4; ++k) {
            std::int64_t value = word_at(bytes, d + v + 4 * k);
            ++words;
            // Values spread evenly over 32 bits would reach ten digits about 53% of the time, so
            // the 40% asked for below leaves ample room.
            if (value <= -1000000000 || value >= 1000000000) ++ten_digits;
            if (value < -2000000000) ++near_min;
            if (value > 2000000000) ++near_max;
        }
    }
    EXPECT_GT(ten_digits, words * 4 / 10);
    EXPECT_GT(near_min, 0);
    EXPECT_GT(near_max, 0);

    // A few dozen texture maps, as a real file names, their numbers over
    // the whole range as well.
    EXPECT_GE(shape.texture_maps.size(), 48u);
    EXPECT_LE(shape.texture_maps.size(), 64u);
    // The set is sorted, so its last and first elements are the highest and lowest numbers.
    EXPECT_GT(*shape.texture_maps.rbegin(), 100000000);
    EXPECT_LT(*shape.texture_maps.begin(), -100000000);

    auto listing = list_args({"meshlist", path});
    EXPECT_EQ(listing.status, 0) << listing.err;

    // The seed decides the file: the same one gives the same bytes, another
    // one others.
    std::string same = dir.file("same.3do"), other = dir.file("other.3do");
    ASSERT_EQ(run_program(tools_dir + "genobj", {"--hard", path, "6", "7"}).status, 0);
    // Spelling out this seed must give the same bytes as the first run, which named none. The next
    // run also puts the options in the other order.
    ASSERT_EQ(run_program(tools_dir + "genobj", {"--hard", "--seed", "0x3D0F11E5", same, "6", "7"}).status, 0);
    ASSERT_EQ(run_program(tools_dir + "genobj", {"--seed", "12", "--hard", other, "6", "7"}).status, 0);
    EXPECT_EQ(objbuild::read_file(same), bytes);
    auto other_bytes = objbuild::read_file(other);
    EXPECT_NE(other_bytes, bytes);
    check_well_formed(other_bytes);
}

// The hard shape, but almost every textured polygon names a texture map of
// its own.
TEST(Genobj, WritesAMaterialRichFileAsWellFormed) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("rich.3do");
    auto o = run_program(tools_dir + "genobj", {"--material-rich", path, "6"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto bytes = objbuild::read_file(path);
    Shape shape = check_well_formed(bytes);
    EXPECT_GT(shape.stream_start, 1048576 - 20);
    EXPECT_GT(shape.records_of_type[2], 10000);
    // Allows one repeated number in a hundred: with 20000 textured polygons, more than 19800
    // different maps are needed.
    EXPECT_GT(shape.texture_maps.size(), static_cast<std::size_t>(shape.records_of_type[2]) * 99 / 100);
    EXPECT_EQ(list_args({"meshlist", path}).status, 0);
}

TEST(Genobj, RefusesBadArguments) {
    testsupport::ScratchDir dir;
    // In turn: no size, a size of zero, a size with trailing letters, a negative placement count,
    // an unknown option, a path where the seed belongs, a negative seed, and no file at all. The
    // first element spells out its type so that the type of the list can be deduced.
    for (std::vector<std::string> args :
         {std::vector<std::string>{dir.file("x")}, {dir.file("x"), "0"}, {dir.file("x"), "2x"},
          {dir.file("x"), "1", "-1"}, {"--soft", dir.file("x"), "1"}, {"--seed", dir.file("x"), "1"},
          {"--hard", "--seed", "-3", dir.file("x"), "1"}, {"--hard"}}) {
        auto o = run_program(tools_dir + "genobj", args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("usage: "), std::string::npos);
    }
}

}  // namespace
