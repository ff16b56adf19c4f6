#include "objfile/scanner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

namespace {

// What a search from `start` gives, word by word, in the plain way: the
// positions of the words it stops at, going on 4 bytes after each, and the
// failure that ends it, if any.
struct Search {
    std::vector<std::int64_t> found;
    std::string failure = "no failure";
    bool operator==(const Search&) const = default;
};

Search plain_search(const std::vector<unsigned char>& bytes, std::int64_t start,
                    const std::function<bool(const unsigned char*)>& stops_at) {
    Search s;
    auto size = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t pos = start; pos < size; pos += 4) {
        if (size - pos < 4) {
            s.failure = "Couldn't read value\n";
            break;
        }
        if (stops_at(bytes.data() + pos)) s.found.push_back(pos);
    }
    return s;
}

Search scanner_search(BufferedFile& file, std::int64_t start, const std::function<bool(BufferedFile&)>& find) {
    Search s;
    file.seek(start);
    s.failure = failure_of([&] {
        while (find(file)) {
            s.found.push_back(file.tell());
            file.skip(4);
        }
    });
    return s;
}

// Bytes of three and a half cache blocks, noise with record words and near
// misses planted at random, also right before and after the ends of the
// blocks and of the groups the search tests at once.
std::vector<unsigned char> planted_bytes(std::uint64_t seed, std::size_t extra) {
    std::uint64_t state = seed;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    };
    std::vector<unsigned char> bytes(BufferedFile::block_size * 7 / 2 + extra);
    for (auto& b : bytes) b = static_cast<unsigned char>(next());
    auto plant = [&](std::size_t at) {
        if (at + 4 > bytes.size()) return;
        std::uint32_t r = next();
        bytes[at] = static_cast<unsigned char>(r % 19);          // types 0 to 18
        bytes[at + 1] = (r >> 8) % 8 == 0 ? 1 : 0;               // now and then a mid byte
        bytes[at + 2] = 0;
        bytes[at + 3] = (r >> 11) % 8 == 0 ? 0x81 : 0x80;        // now and then a wrong marker
    };
    for (int i = 0; i < 3000; ++i) plant(next() % bytes.size());
    for (std::size_t block = BufferedFile::block_size; block < bytes.size(); block += BufferedFile::block_size)
        for (std::size_t at : {block - 8, block - 6, block - 4, block - 2, block, block + 2, block + 60, block + 64})
            plant(at);
    return bytes;
}

// Calls `check(bytes, file)` on noise files of every length modulo 4.
void on_noise_files(std::uint64_t seed,
                    const std::function<void(const std::vector<unsigned char>&, BufferedFile&)>& check) {
    testsupport::ScratchDir dir;
    for (std::size_t extra = 0; extra <= 3; ++extra) {
        auto bytes = planted_bytes(seed + extra, extra);
        std::string path = dir.file("noise" + std::to_string(extra));
        objbuild::write_file(path, bytes);
        auto file = BufferedFile::open(path, BufferedFile::Access::read_only);
        SCOPED_TRACE("length " + std::to_string(bytes.size()));
        check(bytes, *file);
    }
}

}  // namespace

// The search tests many words at once; it must stop where the plain search,
// one word after the other, stops, on any alignment to the file's blocks.
TEST(FindRecord, AgreesWithAWordByWordSearch) {
    on_noise_files(17, [](const std::vector<unsigned char>& bytes, BufferedFile& file) {
        for (std::int64_t start : {0, 1, 2, 3, 4, 65534}) {
            for (int maxtype : {1, 4, 15, 17, 255}) {
                auto accepted = [maxtype](const unsigned char* w) {
                    return w[0] >= 1 && w[0] <= maxtype && w[1] == 0 && w[2] == 0 && w[3] == 0x80;
                };
                Search expected = plain_search(bytes, start, accepted);
                EXPECT_GT(expected.found.size(), 5u);
                EXPECT_EQ(scanner_search(file, start, [maxtype](BufferedFile& f) { return findrecord(f, maxtype); }),
                          expected)
                    << "start " << start << ", maxtype " << maxtype;
            }
        }
    });
}

// Searching for one type goes where searching again after every accepted
// word of another type goes.
TEST(FindRecordOfType, AgreesWithSearchingOnAfterOtherTypes) {
    on_noise_files(41, [](const std::vector<unsigned char>&, BufferedFile& file) {
        for (std::int64_t start : {0, 1, 2, 3, 65535}) {
            for (int type : {1, 4, 14, 15}) {
                auto again_after_others = [type](BufferedFile& f) {
                    while (findrecord(f, 15)) {
                        unsigned char w[4];
                        f.read_at(f.tell(), w, 4);
                        if (w[0] == type) return true;
                        f.skip(4);
                    }
                    return false;
                };
                Search expected = scanner_search(file, start, again_after_others);
                EXPECT_GT(expected.found.size(), 5u);
                EXPECT_EQ(scanner_search(file, start, [type](BufferedFile& f) { return find_record_of_type(f, type); }),
                          expected)
                    << "start " << start << ", type " << type;
            }
        }
    });
}
