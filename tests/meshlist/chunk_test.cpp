// The data area is read in chunks of 2048 bytes: records, corner lists and
// record words that straddle a chunk boundary list exactly as inside one
// chunk.
#include <gtest/gtest.h>

#include <cstdio>

#include "run_listing.hpp"

using listingtest::list;
using objbuild::ObjBuilder;

namespace {

constexpr int chunk = 2048;

// A vertex table, `padding` zero words (passed by the search like the
// vertex table), then records of every kind that has a variable body, a
// return to searching and one more record.
ObjBuilder records_after(int padding) {
    ObjBuilder file;
    file.tdo("CAR").vertex(1, 2, 3, 0x00010002).vertex(-4, 5, -6, -1).vertex(70000, -80000, 90000, 65536);
    for (int i = 0; i < padding; ++i) file.word(0);
    return file.record(1, {9, 9, 0, 20, 40, 0, 20, 40, 0, 20, 40, 0})
        .record(2, {5, 6, 4, 40, 20, 0, 40, 20})
        .record(15, {100, -200, 300, 1, 2, 3, -1})
        .record(11, {5, 10, 20, 30, 40, 50})
        .record(16, {1, 2, 3, 4})
        .word(0x00000000)
        .words({0x11223344, 0x00000000})
        .record(12, {-1, -2, -3, -4});
}

constexpr int records_size = 4 * (13 + 9 + 8 + 7 + 5 + 3 + 5);
constexpr int vertex_table_size = 60;

// The listing with every record's data offset moved by `delta`.
std::string shifted(const std::string& listing, int delta) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = listing.find("\n[", pos)) != std::string::npos; pos = at + 8) {
        out.append(listing, pos, at - pos);
        int offset = std::stoi(listing.substr(at + 2, 6)) + delta;
        char head[16];
        std::snprintf(head, sizeof head, "\n[%6d", offset);
        out += head;
    }
    return out + listing.substr(pos);
}

TEST(Chunks, RecordsStraddlingABoundaryListAsInsideOneChunk) {
    auto inside = list(records_after(0));
    ASSERT_EQ(inside.status, 0) << inside.err;
    ASSERT_EQ(inside.out.find("\n[    60] Type  1 colour=9 (1,2,3) (-4,5,-6) (70000,-80000,90000) (1,2,3)"), 0u);

    // Move the records word by word across the first chunk boundary, so
    // that every word of them, and every byte position of a record, meets
    // it once.
    int first = (chunk - vertex_table_size - records_size) / 4 - 1;
    int last = (chunk - vertex_table_size) / 4 + 1;
    for (int padding = first; padding <= last; ++padding) {
        auto r = list(records_after(padding));
        ASSERT_EQ(r.status, 0) << "padding " << padding << ": " << r.err;
        ASSERT_EQ(r.out, shifted(inside.out, 4 * padding)) << "padding " << padding;
    }
}

TEST(Chunks, VertexTableInAnEarlierChunk) {
    // Corners fetched from the first chunk while the walk is in the third.
    int padding = (2 * chunk + 100) / 4;
    auto r = list(records_after(padding));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shifted(list(records_after(0)).out, 4 * padding));
}

}  // namespace
