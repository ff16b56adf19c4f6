// Encoding a new object file: the bytes the builder writes are the bytes
// the fixture builder lays out by hand, and the listing reads them back
// value for value.
#include "objfile/object_builder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "meshlist/meshlist.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using objfile::NameTable;
using objfile::ObjectFileBuilder;

namespace {

// A failed write marks the test as failed but still returns the bytes that arrived, so the
// comparison shows how far it got.
std::vector<std::uint8_t> bytes_of(const ObjectFileBuilder& file) {
    objfile::StringSink sink;
    EXPECT_TRUE(file.write(sink));
    return {sink.text.begin(), sink.text.end()};
}

// A file of every kind of name, vertex and record the builder writes.
ObjectFileBuilder sample() {
    ObjectFileBuilder b;
    b.add_name(NameTable::mip, "GRASS");
    b.add_name(NameTable::pmp, "SIGNS");
    b.add_name(NameTable::tdo, "TREE");
    b.add_name(NameTable::tdo, "LONGNAME");
    std::int32_t a = b.add_vertex(0, 0, 0, 0);
    // The last argument packs two texture coordinates, the first plus 65536 times the second: this
    // one is read back as 3 and 5.
    std::int32_t c = b.add_vertex(100, -2, 2147483647, 3 + 5 * 65536);
    // -2130706432 is 0x81000000, the lowest coordinate whose top byte is not the marker 0x80 that
    // would end the vertex table. The texture value -1 reads back as -1 and 0.
    std::int32_t d = b.add_vertex(-2130706432, 100, 0, -1);
    std::int32_t corners[] = {a, c, d};
    b.add_polygon(5, corners);
    b.add_textured_polygon(7, 255, corners);
    objfile::T0F_SEGMENT placement;
    placement.position[0] = 1000, placement.position[1] = -2000, placement.position[2] = 3000;
    placement.orientation[1] = 90;
    // Object numbers count down from -1, so -2 is the second tdo name, LONGNAME.
    placement.number = -2;
    b.add_placement(placement);
    return b;
}

TEST(ObjectFileBuilder, WritesTheBytesOfTheLayout) {
    // The records are spelled out word by word. Corners are byte offsets into the vertex table, 20
    // bytes a vertex, hence 0, 20 and 40; the 2 before them stands for three corners, one less
    // than their count.
    auto expected = objbuild::ObjBuilder()
                        .mip("GRASS")
                        .pmp("SIGNS")
                        .tdo("TREE")
                        .tdo("LONGNAME")
                        .vertex(0, 0, 0, 0)
                        .vertex(100, -2, 2147483647, 3 + 5 * 65536)
                        .vertex(-2130706432, 100, 0, -1)
                        .record(1, {5, 2, 0, 20, 40})
                        .record(2, {7, 255, 2, 0, 20, 40})
                        .record(15, {1000, -2000, 3000, 0, 90, 0, -2})
                        .bytes();
    ObjectFileBuilder b = sample();
    EXPECT_EQ(bytes_of(b), expected);
    // Three vertices of 20 bytes, then for each record its 4-byte word, its fixed body and, for
    // the polygons, 4 bytes a corner: 60 + 24 + 28 + 32 = 144.
    EXPECT_EQ(b.header().length1, 3 * 20 + (4 + 8 + 12) + (4 + 12 + 12) + (4 + 28));
    EXPECT_EQ(b.header().length2, 0);
    EXPECT_EQ(b.vertices(), 3);
}

// Comparing bytes shows only that two builders agree; here a reader takes the file from disk and
// must find the same names, corners and placement.
TEST(ObjectFileBuilder, TheListingReadsItBack) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("built.3do");
    objbuild::write_file(path, bytes_of(sample()));
    objfile::StringSink out, err;
    ASSERT_EQ(meshlist::run({"meshlist", "--json", path}, out, err), 0) << err.text;
    auto doc = nlohmann::json::parse(out.text);
    EXPECT_EQ(doc["object_names"], nlohmann::json({"TREE", "LONGNAME"}));
    EXPECT_EQ(doc["mip_names"], nlohmann::json({"GRASS"}));
    const auto& records = doc["records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["colour"], 5);
    EXPECT_EQ(records[0]["corners"][1]["z"], 2147483647);
    EXPECT_EQ(records[0]["corners"][2]["x"], -2130706432);
    EXPECT_EQ(records[1]["tmap"], 7);
    EXPECT_EQ(records[1]["corners"][1]["texture"], nlohmann::json({3, 5}));
    EXPECT_EQ(records[1]["corners"][2]["texture"], nlohmann::json({-1, 0}));
    EXPECT_EQ(records[2]["object"]["name"], "LONGNAME");
    EXPECT_EQ(records[2]["position"], nlohmann::json({1000, -2000, 3000}));
}

TEST(ObjectFileBuilder, AnEmptyFileIsAHeaderAlone) {
    ObjectFileBuilder b;
    auto bytes = bytes_of(b);
    // With no names, vertices or records, all counts and lengths in the 20-byte header are zero.
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(20, 0));
}

TEST(ObjectFileBuilder, WordsThatEndTheVertexTableOrReadAsRecordWords) {
    struct Case { std::int32_t value; bool marker, record_word; };
    // A marker needs only the top byte 0x80. A record word also needs two zero middle bytes and a
    // type from 1 to 15, so 0x80000000 (type 0), 0x80000010 (type 16) and 0x80000101 (a middle
    // byte set) are markers but no record words.
    const Case cases[] = {
        {0, false, false},
        {-2147483647 - 1, true, false},
        {-2130706433, true, false},  // 0x80FFFFFF
        {-2130706432, false, false},  // 0x81000000
        {2147483647, false, false},
        {-1, false, false},
        {static_cast<std::int32_t>(0x80000001u), true, true},
        {static_cast<std::int32_t>(0x8000000Fu), true, true},
        {static_cast<std::int32_t>(0x80000010u), true, false},
        {static_cast<std::int32_t>(0x80000101u), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(objfile::has_marker_byte(c.value), c.marker) << c.value;
        EXPECT_EQ(objfile::reads_as_record_word(c.value), c.record_word) << c.value;
    }
    EXPECT_EQ(objfile::record_word(15), static_cast<std::int32_t>(0x8000000Fu));
}

}  // namespace
