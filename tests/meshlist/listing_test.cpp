// The text of the listing: the example object, every record type's field
// rules, and the walk's searching and record-word states.
#include <gtest/gtest.h>

#include <algorithm>

#include "run_listing.hpp"
#include "tools/examples.hpp"

using listingtest::list;
using objbuild::ObjBuilder;

namespace {

// The example object of the listing, bundled as examples/demo.3do.
ObjBuilder example_object() { return objbuild::examples::demo(); }

TEST(Listing, ExampleObjectListsByteForByte) {
    auto r = list(example_object());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "\n[    60] Type  1 colour=5 (0,0,0) (100,0,0) (0,100,0)"
              "\n[    84] Type  2 tmap=7 colour=12 (0,0,0 {0,0}) (100,0,0 {3,5}) (0,100,0 {-1,0})"
              "\n[   112] Type 15 position=(1000,2000,3000) orientation=(0,90,0) CAR"
              "\n[   144] Type 11 [111] [222]");
}

TEST(Listing, EveryRecordTypeFollowsItsFieldRules) {
    auto file = ObjBuilder()
                    .mip("M1")
                    .pmp("P1")
                    .pmp("P2")
                    .tdo("A")
                    .tdo("B")
                    .vertex(1, 2, 3, 0x00020001)
                    .vertex(-4, -5, -6, -65536)
                    .record(1, {300, 1, 0, 20})
                    .record(2, {-9, 513, 1, 20, 0})
                    .record(3, {1, 77, -3})
                    .record(4, {0, 255, 9})
                    .record(5, {1, 2, 3, 4, 5, 6})
                    .record(6, {1, 2, 3, 4, 5, 6, 7})
                    .record(7, {1, 2, 3, 4, 5, 6, 7, 8})
                    .record(8, {1, 2, 3, 4, 5, 6, 7, 8})
                    .record(9, {1, 2, 3, 4, 5, 6, 7, 8})
                    .record(10, {1, 2, 3, 4, 5, 6, 7})
                    .record(11, {3, -1, 0, 2147483647})
                    .record(12, {-2147483647 - 1, 1, 2, 3})
                    .record(13, {1, 2, 3, 4, 5, 6, 7, 8})
                    .record(15, {-1, -2, -3, 4, 5, 6, -2})
                    .record(16, {42, 2, 7, 8})
                    .record(17, {9, 8, 7, 6});
    auto r = list(file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\n[    40] Type  1 colour=44 (1,2,3) (-4,-5,-6)"
              "\n[    60] Type  2 tmap=-9 colour=1 (-4,-5,-6 {0,-1}) (1,2,3 {1,2})"
              "\n[    84] Type  3 P2 size=77 -3"
              "\n[   100] Type  4 M1 colour=255 [9]"
              "\n[   116] Type  5 1 2 3 4 5 [6]"
              "\n[   144] Type  6 1 2 3 4 5 [6] [7]"
              "\n[   176] Type  7 1 2 3 4 5 6 [7] [8]"
              "\n[   212] Type  8 1 2 3 4 5 [6] [7] [8]"
              "\n[   248] Type  9 1 2 3 4 5 6 [7] [8]"
              "\n[   284] Type 10 1 2 3 4 5 [6] [7]"
              "\n[   316] Type 11 [-1] [0] [2147483647]"
              "\n[   336] Type 12 -2147483648 1 2 3"
              "\n[   356] Type 13 1 2 3 4 5 6 [7] [8]"
              "\n[   392] Type 15 position=(-1,-2,-3) orientation=(4,5,6) B"
              "\n[   424] Type 16 [42] [7] [8]"
              "\n[   444] Type 17 9 8 7 6");
}

struct WalkCase {
    const char* name;
    ObjBuilder file;
    const char* listing;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class Walk : public testing::TestWithParam<WalkCase> {};

TEST_P(Walk, ListsAsTheRecordWordsAndCountsSay) {
    auto r = list(GetParam().file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, GetParam().listing);
}

ObjBuilder one_vertex() { return ObjBuilder().vertex(7, 8, 9); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    testing::Values(
        WalkCase{"ZeroLengthListsNothing", one_vertex().record(12, {1, 2, 3, 4}).length1(0), ""},
        WalkCase{"NegativeLengthListsNothing", one_vertex().record(12, {1, 2, 3, 4}).length1(-5), ""},
        WalkCase{"NoMarkerByteListsNothing", one_vertex().words({0x7F000001, 0x00000080, 0x80FFFF}), ""},
        WalkCase{"EmptyVertexTable", ObjBuilder().record(17, {1, 2, 3, 4}), "\n[     0] Type 17 1 2 3 4"},
        WalkCase{"MidBytesAreIgnored", one_vertex().words({0x80FFFF01, 3, 0, 0}),
                 "\n[    20] Type  1 colour=3 (7,8,9)"},
        WalkCase{"MarkerZeroSearchesAgain",
                 one_vertex().record(12, {1, 2, 3, 4}).words({0x00000005, 0x7F000000, 0x12345678}).record(17, {5, 6, 7, 8}),
                 "\n[    20] Type 12 1 2 3 4\n[    52] Type 17 5 6 7 8"},
        WalkCase{"OneCornerPolygon", one_vertex().record(1, {9, 0, 0}), "\n[    20] Type  1 colour=9 (7,8,9)"},
        WalkCase{"EmptyValueList", one_vertex().record(11, {0}).record(12, {1, 2, 3, 4}),
                 "\n[    20] Type 11\n[    28] Type 12 1 2 3 4"},
        WalkCase{"LastNameOfTheTableAndFullLengthNames",
                 one_vertex().tdo("ABCDEFGH").tdo("").tdo("LAST").record(15, {0, 0, 0, 0, 0, 0, -3}).record(
                     15, {0, 0, 0, 0, 0, 0, -1}).record(15, {0, 0, 0, 0, 0, 0, -2}),
                 "\n[    20] Type 15 position=(0,0,0) orientation=(0,0,0) LAST"
                 "\n[    52] Type 15 position=(0,0,0) orientation=(0,0,0) ABCDEFGH"
                 "\n[    84] Type 15 position=(0,0,0) orientation=(0,0,0) "},
        WalkCase{"TextureWordHalves",
                 ObjBuilder().vertex(1, 1, 1, 0x00050003).vertex(2, 2, 2, -1).vertex(3, 3, 3, -65536).vertex(
                     4, 4, 4, -65537).record(2, {0, 0, 3, 0, 20, 40, 60}),
                 "\n[    80] Type  2 tmap=0 colour=0 (1,1,1 {3,5}) (2,2,2 {-1,0}) (3,3,3 {0,-1}) (4,4,4 {-1,-1})"},
        WalkCase{"IncompleteLastValueShowsNothing", one_vertex().record(12, {1, 2, 3, 4}).length1(20 + 4 + 15),
                 "\n[    20] Type 12 1 2 3"},
        // Only the low 16 bits of a count lengthen the body.
        WalkCase{"CountUsesItsLowHalf", one_vertex().record(11, {0x00010002, 5, 6}).record(17, {1, 2, 3, 4}),
                 "\n[    20] Type 11 [5] [6]\n[    36] Type 17 1 2 3 4"},
        WalkCase{"NoCornersWhenVerticesIsMinusOne", one_vertex().record(1, {4, 0x0000FFFF}).record(17, {1, 2, 3, 4}),
                 "\n[    20] Type  1 colour=4\n[    32] Type 17 1 2 3 4"},
        // A negative count ends the body before the count itself: the next
        // word is a record word due.
        WalkCase{"NegativeCountEndsTheBodyAtOnce", one_vertex().record(16, {3, -5}).record(17, {1, 2, 3, 4}),
                 "\n[    20] Type 16 [3]\n[    32] Type 17 1 2 3 4"},
        WalkCase{"NegativeCornerCountEndsThePolygon",
                 one_vertex().record(2, {1, 2, static_cast<std::int32_t>(0x8000FFFE)}).record(17, {1, 2, 3, 4}),
                 "\n[    20] Type  2 tmap=1 colour=2\n[    36] Type 17 1 2 3 4"},
        // A record cut off by the end of the data area shows what it has.
        WalkCase{"CutOffRecord", one_vertex().record(7, {1, 2, 3}), "\n[    20] Type  7 1 2 3"}),
    listingtest::CaseName());

TEST(Listing, BodiesBeyondSixteenBitsListInFull) {
    // The largest count, 32767, makes a body of 131072 bytes.
    std::vector<std::int32_t> values(32768);
    values[0] = 32767;
    for (std::size_t i = 1; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i);
    auto r = list(ObjBuilder().record(11, values).record(17, {1, 2, 3, 4}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = "\n[     0] Type 11";
    for (std::size_t i = 1; i < values.size(); ++i) expected += " [" + std::to_string(i) + "]";
    expected += "\n[131076] Type 17 1 2 3 4";
    ASSERT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected) << "listings differ from byte " << std::mismatch(r.out.begin(), r.out.end(), expected.begin()).first - r.out.begin();
}

TEST(Listing, VertexEntriesSharingACacheSlot) {
    // Entries 0 and 4096 fall on one slot of the table of recent texts, as
    // do data offsets 0 and 4; each corner must still show its own entry.
    ObjBuilder file;
    file.vertex(0, 0, 0, 0x00030002);
    for (int i = 1; i < 4096; ++i) file.vertex(i, 0, 0);
    file.vertex(11, 22, 33, 0x00070006);
    file.record(2, {0, 0, 4, 0, 81920, 0, 4, 81920}).record(1, {0, 0, 81920});
    auto r = list(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n[ 81940] Type  2 tmap=0 colour=0 (0,0,0 {2,3}) (11,22,33 {6,7}) (0,0,0 {2,3}) (0,0,196610 {0,0}) "
              "(11,22,33 {6,7})"
              "\n[ 81976] Type  1 colour=0 (11,22,33)");
}

TEST(Listing, TexturePartFollowsTheEntryInItsSlot) {
    // An entry is first listed plain, then textured; then the entry that
    // shares its slot takes the slot over with its own texture word. Entry
    // 3275 lies across the end of the file's first 64 KiB block.
    ObjBuilder file;
    file.vertex(1, 2, 3, 0x00050004);
    for (int i = 1; i < 4096; ++i) file.vertex(i == 3275 ? -7 : i, 0, i == 3275 ? 2147483647 : 0, i == 3275 ? -65537 : 0);
    file.vertex(-11, -22, -33, 0x00090008);
    file.record(1, {0, 0, 0})
        .record(2, {0, 0, 0, 0})
        .record(2, {0, 0, 0, 81920})
        .record(1, {0, 1, 81920, 0})
        .record(2, {0, 0, 1, 0, 65500});
    auto r = list(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n[ 81940] Type  1 colour=0 (1,2,3)"
              "\n[ 81956] Type  2 tmap=0 colour=0 (1,2,3 {4,5})"
              "\n[ 81976] Type  2 tmap=0 colour=0 (-11,-22,-33 {8,9})"
              "\n[ 81996] Type  1 colour=0 (-11,-22,-33) (1,2,3)"
              "\n[ 82016] Type  2 tmap=0 colour=0 (1,2,3 {4,5}) (-7,0,2147483647 {-1,-1})");
}

TEST(Listing, TheLongestVertexTextsComeWhole) {
    // Entry 0 has texts of the longest length there is, 38 characters plain
    // and 54 textured; entry 1, in the next slot, the shortest. Each is
    // listed plain, textured and plain again. (Values nearer the lowest
    // would have the record marker in their last byte.)
    constexpr std::int32_t low = -2000000000;
    ObjBuilder file;
    file.vertex(low, low, low, -32000 * 65536 - 65535).vertex(0, 0, 0, 0);
    file.record(1, {0, 1, 0, 20}).record(2, {0, 0, 1, 0, 20}).record(1, {0, 1, 20, 0});
    auto r = list(file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n[    40] Type  1 colour=0 (-2000000000,-2000000000,-2000000000) (0,0,0)"
              "\n[    60] Type  2 tmap=0 colour=0 (-2000000000,-2000000000,-2000000000 {-65535,-32000}) (0,0,0 {0,0})"
              "\n[    84] Type  1 colour=0 (0,0,0) (-2000000000,-2000000000,-2000000000)");
}

TEST(Listing, VertexOffsetsReachAnyPartOfTheFile) {
    // Data offset -8 is the last 3DO name: the entry there is the name's
    // 8 bytes and the first three values of vertex entry 0.
    auto file = ObjBuilder().tdo("").vertex(5, 6, 7).record(1, {1, 0, -8});
    auto r = list(file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\n[    20] Type  1 colour=1 (0,0,5)");
}

}  // namespace
