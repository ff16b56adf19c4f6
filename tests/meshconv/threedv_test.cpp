/*
 * Checks the number and line formatting of the 3DV output and its colour table against results
 * worked out separately. The formatted coordinates and doubles are compared with snprintf's text,
 * so small helpers turn both into strings, and one generator supplies the coordinates where
 * rounding is hardest. The table is checked first as raw bytes, then through the colour lines made
 * from it. The line tests write through an OutBuffer into a StringSink and compare the sink's text
 * only after a flush.
 */
#include "meshconv/threedv.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <vector>

using namespace meshconv;

namespace {

// The reference text. Width 7 is a minimum: 1.5 is padded to "  1.500", while 1e9 takes 14
// characters.
std::string printf_fixed3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%7.3f", value);
    return text;
}

// The string is bounded by what put_coordinate returns, not by a terminating zero.
std::string coordinate_text(std::int32_t value) {
    char text[max_number_length];
    return std::string(text, put_coordinate(text, value));
}

std::string fixed3_text(double value) {
    char text[32];
    return std::string(text, put_fixed3(text, value));
}

// Values whose quotient by 100000 is hard to print: both sides of every
// kind of rounding boundary, the ends of the range, powers of two and ten.
std::vector<std::int32_t> coordinate_cases() {
    std::vector<std::int32_t> values;
    for (std::int32_t v = -1500000; v <= 1500000; ++v) values.push_back(v);
    // Exact ties (a value ending in 50) and their neighbours over the whole range.
    for (std::int64_t k = INT32_MIN / 100; k <= INT32_MAX / 100; k += 97)
        for (int d = -2; d <= 2; ++d) {
            // The third decimal is worth 100 units, so a remainder of 50 is the halfway point. The
            // 50 takes the sign of k to move away from zero: k = -2 gives -250. At the ends of k
            // the sum can leave the 32-bit range, hence the 64-bit type and the check below.
            std::int64_t v = 100 * k + 50 * (k < 0 ? -1 : 1) + d;
            if (v >= INT32_MIN && v <= INT32_MAX) values.push_back(static_cast<std::int32_t>(v));
        }
    for (int d = 0; d <= 300; ++d) {
        values.push_back(INT32_MIN + d);
        values.push_back(INT32_MAX - d);
    }
    // Stopping at bit 30 keeps every sum within 32 bits, since 2^30 + 3 still fits; the ends of
    // the range come from the loop above.
    for (int bit = 0; bit < 31; ++bit)
        for (int d = -3; d <= 3; ++d)
            for (int sign : {-1, 1}) values.push_back(static_cast<std::int32_t>(sign * ((std::int64_t{1} << bit) + d)));
    // 64 bits wide because the last step of the loop still multiplies 10^9 by ten. Offsets up to
    // 60 take in the halfway points 50 away from each power.
    std::int64_t ten = 1;
    for (int e = 0; e <= 9; ++e, ten *= 10)
        for (int d = -60; d <= 60; ++d)
            for (int sign : {-1, 1}) {
                std::int64_t v = sign * (ten + d);
                if (v >= INT32_MIN && v <= INT32_MAX) values.push_back(static_cast<std::int32_t>(v));
            }
    // The fixed seed draws the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 500000; ++i) values.push_back(any(random));
    return values;
}

}  // namespace

TEST(MeshconvFixed3, CoordinatesPrintAsPrintfDoes) {
    int mismatches = 0;
    for (std::int32_t v : coordinate_cases()) {
        std::string expected = printf_fixed3(v / 100000.0);
        std::string got = coordinate_text(v);
        // Every mismatch is counted but only the first ten are reported. The length check shares
        // the counter, so one value may count twice.
        if (got != expected && ++mismatches <= 10) ADD_FAILURE() << v << ": \"" << got << "\" != \"" << expected << "\"";
        // The length found without writing the text agrees with it.
        if (coordinate_length(v) != expected.size() && ++mismatches <= 10) ADD_FAILURE() << v << ": length";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(MeshconvFixed3, ExamplesOfTheFormat) {
    // The last two cases are the subtle ones: -10 rounds to zero but keeps its sign, and 6250 is
    // exactly 0.0625, a true tie that goes to the even digit, 0.062.
    const std::pair<std::int32_t, const char*> cases[] = {
        {150000, "  1.500"},        {-100000, " -1.000"},      {-1200, " -0.012"}, {0, "  0.000"},
        {2147483647, "21474.836"}, {INT32_MIN, "-21474.836"}, {-10, " -0.000"},  {6250, "  0.062"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(coordinate_text(value), text) << value;
}

TEST(MeshconvFixed3, ColourComponentsAndOtherDoublesPrintAsPrintfDoes) {
    std::vector<double> values;
    for (int b = 0; b <= 255; ++b) values.push_back(b / 255.0);
    // Comparing text tells -0.0 from 0.0, which compare equal as numbers.
    for (double v : {0.0, -0.0, 0.0005, -0.0005, 0.0625, 0.0015, 2.5e-4, 999.9995, 1e9, -1e9, 123.456789})
        values.push_back(v);
    for (double v : values) EXPECT_EQ(fixed3_text(v), printf_fixed3(v)) << v;
}

TEST(MeshconvColourTable, EntriesMatchTheCells) {
    // Cells as printed in the table: blue, green, red.
    const std::pair<int, std::uint32_t> cells[] = {
        {0, 0x000000},   {1, 0xfc00fc},   {16, 0xfcfcfc},  {33, 0x0c0808},  {51, 0x3434fc},  {57, 0x002cfc},
        {66, 0x0868fc},  {91, 0x348000},  {111, 0xbc9cac}, {130, 0x30000c}, {141, 0xf88808}, {159, 0x00c8e8},
        {177, 0x500000}, {189, 0x00d4fc}, {196, 0x00b4d4}, {220, 0x0000fc}, {221, 0xfcfcfc}, {223, 0xdcc4c4},
        {239, 0x1c080c}, {254, 0xfc00fc}, {255, 0xfcfcfc},
    };
    for (auto [index, cell] : cells) {
        // Four bytes an entry, blue first: cell 0x3434fc of entry 51 is stored as 34, 34, fc.
        auto at = [&](int byte) { return def_coltab[static_cast<std::size_t>(4 * index + byte)]; };
        EXPECT_EQ(at(0), cell >> 16) << "blue of " << index;
        EXPECT_EQ(at(1), (cell >> 8) & 0xff) << "green of " << index;
        EXPECT_EQ(at(2), cell & 0xff) << "red of " << index;
    }
}

TEST(MeshconvColourTable, FillersAndByteRules) {
    for (int k = 0; k < 256; ++k) {
        bool filler = (k >= 1 && k <= 15) || (k >= 197 && k <= 219) || (k >= 240 && k <= 254);
        auto entry = [&](int byte) { return def_coltab[static_cast<std::size_t>(4 * k + byte)]; };
        if (filler) {
            EXPECT_EQ(entry(0), 0xfc) << k;
            EXPECT_EQ(entry(1), 0x00) << k;
            EXPECT_EQ(entry(2), 0xfc) << k;
        }
        EXPECT_EQ(entry(3), 0) << k;
        for (int byte = 0; byte < 3; ++byte) EXPECT_EQ(entry(byte) % 4, 0) << k;
    }
}

TEST(MeshconvColourTable, ColourLinesAndTheLowByteOfTheIndex) {
    // The line puts red first, the reverse of the table: fc is 252, and 252 / 255 prints as 0.988.
    EXPECT_EQ(colour_line(colour_of(51)), "(   0.988   0.204   0.204 )\n");
    EXPECT_EQ(colour_line(colour_of(0)), "(   0.000   0.000   0.000 )\n");
    EXPECT_EQ(colour_line(colour_of(1)), "(   0.988   0.000   0.988 )\n");
    EXPECT_EQ(colour_line(colour_of(220)), "(   0.988   0.000   0.000 )\n");
    EXPECT_EQ(colour_line(colour_of(221)), "(   0.988   0.988   0.988 )\n");
    EXPECT_EQ(colour_line(colour_of(25)), "(   0.502   0.502   0.502 )\n");  // 0x80
    // 307 and 51 share the low byte 51; likewise -1 gives 255 and INT32_MIN gives 0.
    EXPECT_EQ(colour_line(colour_of(256 + 51)), colour_line(colour_of(51)));
    EXPECT_EQ(colour_line(colour_of(-1)), colour_line(colour_of(255)));
    EXPECT_EQ(colour_line(colour_of(INT32_MIN)), colour_line(colour_of(0)));
}

TEST(MeshconvLines, VertexFaceAndShellLines) {
    objfile::StringSink sink;
    objfile::OutBuffer out(sink, "write failed\n");
    put_shell_line(out, 7, 2);
    // The second entry overruns the width of 7 on x and y, so its line is longer than the first.
    // The outer two fields of an entry don't show in the text.
    for (objfile::VertexEntry v : {objfile::VertexEntry{0, 150000, 250000, -100000, 7},
                                   objfile::VertexEntry{0, INT32_MAX, INT32_MIN, 0, 0}}) {
        char line[vertex_line_length];
        auto length = static_cast<std::size_t>(format_vertex_line(line, v) - line);
        EXPECT_EQ(vertex_line_bytes(v), length);
        out.put(std::string_view(line, length));
    }
    CornerNumbers corners;
    put_face_count(out, 3);
    for (int n = 0; n < 3; ++n) corners.put_next(out);
    put_face_end(out);
    // A negative count is written as it stands, and without corners the line is just the number.
    put_face_count(out, -4);
    put_face_end(out);
    out.flush();
    EXPECT_EQ(sink.text,
              "shell {; Vertices = 7, Faces = 2\n"
              "(   1.500   2.500  -1.000 )\n"
              "( 21474.836 -21474.836   0.000 )\n"
              "3 0 1 2\n"
              "-4\n");
    EXPECT_EQ(shell_line(7, 2), "shell {; Vertices = 7, Faces = 2\n");
    // The minus sign counts towards the length: INT64_MIN takes 20 characters.
    for (std::int64_t v : std::initializer_list<std::int64_t>{0, 9, -1, 10, 12345, -2147483647, INT64_MIN})
        EXPECT_EQ(decimal_length(v), std::to_string(v).size()) << v;
}

TEST(MeshconvLines, CornerNumbersCountOnInDecimal) {
    // From 0 through the first seven lengths; across the lengths where the
    // last digit moves into the text's next word; to the 64-bit end.
    const std::pair<std::int64_t, int> runs[] = {
        {0, 1100000}, {9999990, 20}, {99999990, 20}, {999999999999990, 20}, {999999999999999990, 20}, {INT64_MAX - 5, 5},
    };
    for (auto [first, count] : runs) {
        objfile::StringSink sink;
        objfile::OutBuffer out(sink, "write failed\n");
        CornerNumbers corners(first);
        std::string expected;
        // The last run ends at INT64_MAX - 1, so neither this bound nor the increment overflows.
        for (std::int64_t n = first; n < first + count; ++n) {
            // Asking for the next number doesn't use it up; put_next moves on.
            EXPECT_EQ(corners.next(), n);
            corners.put_next(out);
            expected += ' ';
            expected += std::to_string(n);
        }
        out.flush();
        // Compared inside EXPECT_TRUE so that a failure doesn't print the first run's several
        // megabytes of text.
        EXPECT_TRUE(sink.text == expected) << first;
    }
}
