/*
 * Pins down the small helpers that decode and encode the fixed layouts of an object file, mostly
 * at the edges of their ranges. Each test stands alone and works on bytes or values in memory.
 * Helpers that may have no answer return an empty optional, which the tables here write as -1.
 */
#include "objfile/format.hpp"

#include <gtest/gtest.h>

using namespace objfile;

TEST(Format, DecodesLittleEndianSigned) {
    const unsigned char b[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(get_le32(b), -2);
    const unsigned char c[4] = {0x01, 0x00, 0x00, 0x80};
    EXPECT_EQ(get_le32(c), static_cast<std::int32_t>(0x80000001u));
}

TEST(Format, PlacementRoundTripsAllFields) {
    T0F_SEGMENT s;
    s.position[0] = 1000, s.position[1] = -2000, s.position[2] = 2147483647;
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an
    // int.
    s.orientation[0] = 0, s.orientation[1] = 90, s.orientation[2] = -2147483647 - 1;
    s.number = -3;
    // Seven words of 4 bytes: position at 0, orientation at 12, number at 24.
    unsigned char b[28];
    s.encode(b);
    EXPECT_EQ(get_le32(b + 4), -2000);
    EXPECT_EQ(get_le32(b + 24), -3);
    T0F_SEGMENT t = T0F_SEGMENT::decode(b);
    EXPECT_EQ(t.position[2], 2147483647);
    EXPECT_EQ(t.orientation[2], -2147483647 - 1);
    EXPECT_EQ(t.number, -3);
}

TEST(Format, BodySizesByType) {
    // Types 0 and 14 have no fixed size, nor has any type past the table.
    const int expected[18] = {-1, 8, 12, 12, 12, 24, 28, 32, 32, 32, 28, 4, 16, 32, -1, 28, 8, 16};
    for (int t = 0; t < 18; ++t) EXPECT_EQ(fixed_body_size(t).value_or(-1), expected[t]) << "type " << t;
    EXPECT_FALSE(fixed_body_size(18));
    EXPECT_FALSE(fixed_body_size(255));
}

TEST(Format, DataAreaStartDoesNotOverflow) {
    F3DO_HEADER h;
    EXPECT_EQ(data_area_start(h), 20);
    // The sum is 51539607548, so the counts must be widened to 64 bits before they are multiplied.
    h.mipcnt = h.pmpcnt = h.f3docnt = 2147483647;
    EXPECT_EQ(data_area_start(h), 20 + 8 * 3 * std::int64_t{2147483647});
}

TEST(Format, TdoIndexSelectsOnlyTableEntries) {
    struct Case { std::int32_t number, count; int index; };
    // A negative number n selects entry -n - 1: -3 of 3 gives 2, and -4 is past the end. The
    // smallest value is here because negating it in 32 bits overflows.
    const Case cases[] = {{-1, 3, 0}, {-3, 3, 2}, {-4, 3, -1}, {0, 3, -1}, {5, 3, -1},
                          {-2147483647 - 1, 100, -1}, {-1, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(tdo_index(c.number, c.count).value_or(-1), c.index) << c.number << " of " << c.count;
}

TEST(Format, EntryNameStopsAtNulOrEight) {
    const unsigned char full[8] = {'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E'};
    EXPECT_EQ(entry_name(full), "LONGNAME");
    const unsigned char car[8] = {'C', 'A', 'R', 0, 'X', 0, 0, 0};
    EXPECT_EQ(entry_name(car), "CAR");
}
