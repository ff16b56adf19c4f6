#include "objfile/scanner.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "objfile/fatal.hpp"
#include "support/failure.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using namespace objfile;
using testsupport::failure_of;
using objbuild::ObjBuilder;

namespace {

// Opens the built file positioned at the start of its data area.
struct Opened {
    testsupport::ScratchDir dir;
    std::unique_ptr<BufferedFile> file;
    std::int64_t data_start = 0;
};

std::unique_ptr<Opened> open_built(const ObjBuilder& b) {
    auto o = std::make_unique<Opened>();
    b.write(o->dir.file("obj.3do"));
    o->file = BufferedFile::open(o->dir.file("obj.3do"), BufferedFile::Access::read_only);
    unsigned char h[20];
    o->file->read(h, 20);
    o->data_start = data_area_start(F3DO_HEADER::decode(h));
    o->file->seek(o->data_start);
    return o;
}

}  // namespace

TEST(FindRecord, AcceptedWordAtStartIsNotConsumed) {
    auto o = open_built(ObjBuilder().mip("TEX").record(1, {5, 0, 0}));
    EXPECT_TRUE(findrecord(*o->file, 4));
    EXPECT_EQ(o->file->tell(), o->data_start);
    RecordWord w = readrecword(*o->file);
    EXPECT_EQ(w.otype, 1);
    EXPECT_TRUE(w.is_record_word());
    EXPECT_EQ(o->file->tell(), o->data_start + 4);
}

TEST(FindRecord, NoWordOnGridEndsQuietlyOrFailsOnLeftover) {
    for (int extra = 0; extra <= 3; ++extra) {
        ObjBuilder b;
        b.vertex(1, 2, 3).vertex(4, 5, 6);
        for (int i = 0; i < extra; ++i) b.raw({0x11});
        auto o = open_built(b);
        if (extra == 0) {
            EXPECT_FALSE(findrecord(*o->file, 15));
            EXPECT_TRUE(o->file->at_eof());
        } else {
            EXPECT_EQ(failure_of([&] { findrecord(*o->file, 15); }), "Couldn't read value\n") << extra;
        }
    }
}

TEST(FindRecord, MaxtypeDecidesWhichTypesAreAccepted) {
    // Type 15 ahead of the first type 1..4 record word is passed over with maxtype 4.
    auto o = open_built(ObjBuilder().vertex(0, 0, 0).record(15, {1, 2, 3, 4, 5, 6, -1}).record(3, {0, 0, 0}));
    ASSERT_TRUE(findrecord(*o->file, 4));
    EXPECT_EQ(o->file->tell(), o->data_start + 20 + 32);
    ASSERT_TRUE(o->file->seek(o->data_start));
    ASSERT_TRUE(findrecord(*o->file, 15));
    EXPECT_EQ(o->file->tell(), o->data_start + 20);

    // With maxtype 15, type 14 is accepted; 16 and 17 are not.
    auto p = open_built(ObjBuilder().record(16, {0, 0}).record(17, {0, 0, 0, 0}).record(14));
    ASSERT_TRUE(findrecord(*p->file, 15));
    EXPECT_EQ(p->file->tell(), p->data_start + 12 + 20);
    EXPECT_EQ(readrecword(*p->file).otype, 14);
}

TEST(FindRecord, WordOffTheGridIsNeverSeen) {
    auto o = open_built(ObjBuilder().raw({0, 0, 1, 0, 0, 0x80, 0, 0}));
    EXPECT_FALSE(findrecord(*o->file, 15));
}

TEST(FindRecord, SearchCrossesCacheBlocks) {
    ObjBuilder b;
    const int filler = static_cast<int>(BufferedFile::block_size / 4) * 3 + 1;
    for (int i = 0; i < filler; ++i) b.word(0x12345678);
    b.record(2, {7, 1, 0, 0});
    auto o = open_built(b);
    ASSERT_TRUE(findrecord(*o->file, 4));
    EXPECT_EQ(o->file->tell(), o->data_start + 4 * std::int64_t{filler});
}

TEST(ReadRecWord, ShortEndsNameTheFailingPart) {
    const char* expected[] = {"Couldn't read object type value\n", "Couldn't read mid type\n",
                              "Couldn't read mid type\n", "Couldn't read object type rest\n"};
    for (int left = 0; left <= 3; ++left) {
        ObjBuilder b;
        if (left >= 1) b.raw({0x01});
        if (left >= 2) b.raw({0x00});
        if (left >= 3) b.raw({0x00});
        auto o = open_built(b);
        EXPECT_EQ(failure_of([&] { readrecword(*o->file); }), expected[left]) << left << " bytes left";
    }
}

TEST(ReadRecWord, DeliversTheThreeParts) {
    auto o = open_built(ObjBuilder().raw({0x2A, 0x34, 0x12, 0x7F}));
    RecordWord w = readrecword(*o->file);
    EXPECT_EQ(w.otype, 0x2A);
    EXPECT_EQ(w.mtype, 0x1234);
    EXPECT_EQ(w.rtype, 0x7F);
    EXPECT_FALSE(w.is_record_word());
}
