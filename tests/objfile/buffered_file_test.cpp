/*
 * Runs BufferedFile against real files in scratch directories and compares what it returns with
 * bytes known beforehand. A test usually writes generated content, opens the file, and checks
 * reads, position, size or write-back results against that content. The read tests go from single
 * block crossings to more blocks than block_slots, so blocks have to be given up and loaded again.
 * The later tests open the same file twice, or alter it behind the open handle, to pin down
 * locking and the cases in which a write-back is refused.
 */
#include "objfile/buffered_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using objfile::BufferedFile;

namespace {

// Makes n reproducible bytes. The term i * 7 alone would repeat every 256 bytes, so data from a
// wrong block could look right; i / 251 shifts the values as the offset grows. Byte 0 is 0, but
// byte 256 is 1792 + 1 = 1793, which is 1 after the cast.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

}  // namespace

// Sizes and offsets past 2 GiB and 4 GiB, in a sparse file.
TEST(BufferedFile, FilesBeyondFourGigabytes) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("big");
    // A size cut to 32 bits would come out as 1 GiB + 77, so the size checks below notice any
    // narrowing.
    const std::int64_t size = (std::int64_t{5} << 30) + 77;
    objbuild::write_file(path, {});
    // Growing the file this way makes the new range read as zeros, which the check of got[0] below
    // relies on.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    const unsigned char tail[4] = {'e', 'n', 'd', '!'};
    {
        auto f = BufferedFile::open(path, BufferedFile::Access::read_write);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), size);
        EXPECT_EQ(f->write_back(size - 4, tail, sizeof tail), BufferedFile::WriteBack::written);
    }
    // The writing handle went out of scope above, so the tail is read through a fresh handle that
    // cannot answer from the first one's cached blocks.
    auto f = BufferedFile::open(path, BufferedFile::Access::read_only);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), size);
    unsigned char got[8] = {};
    // Eight bytes are asked for with four left before the end: the read is short and returns 4.
    EXPECT_EQ(f->read_at(size - 4, got, sizeof got), 4u);
    EXPECT_EQ(std::string(got, got + 4), "end!");
    // This offset is past 2^31 but below 2^32, so it would turn negative in a signed 32-bit
    // integer; the tail above lies past 2^32.
    ASSERT_TRUE(f->seek((std::int64_t{3} << 30) + 1));
    EXPECT_EQ(f->read(got, 2), 2u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(f->tell(), (std::int64_t{3} << 30) + 3);
}

TEST(BufferedFile, ReadsAcrossBlocksAndStopsAtEnd) {
    testsupport::ScratchDir dir;
    auto content = pattern(3 * BufferedFile::block_size + 123);
    objbuild::write_file(dir.file("f"), content);
    auto f = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), static_cast<std::int64_t>(content.size()));

    std::vector<std::uint8_t> got(content.size() + 10);
    // Three bytes come from the first block and seven from the second, which leaves the position
    // at block_size + 7.
    ASSERT_TRUE(f->seek(BufferedFile::block_size - 3));
    EXPECT_EQ(f->read(got.data(), 10), 10u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, content.begin() + BufferedFile::block_size - 3));
    EXPECT_EQ(f->tell(), static_cast<std::int64_t>(BufferedFile::block_size + 7));

    ASSERT_TRUE(f->seek(0));
    // The buffer has ten bytes to spare, so the count has to stop at the file's size and not at
    // the size requested.
    EXPECT_EQ(f->read(got.data(), got.size()), content.size());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), got.begin()));
    EXPECT_TRUE(f->at_eof());
    EXPECT_EQ(f->read(got.data(), 1), 0u);
    EXPECT_FALSE(f->seek(-1));
}

TEST(BufferedFile, ManyBlocksInTurnEvictWithoutCorruption) {
    testsupport::ScratchDir dir;
    auto content = pattern((BufferedFile::block_slots + 5) * BufferedFile::block_size);
    objbuild::write_file(dir.file("f"), content);
    auto f = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    ASSERT_TRUE(f);
    // The second round starts again at blocks that had to make room during the first, since the
    // file has five more blocks than block_slots.
    for (int round = 0; round < 2; ++round)
        for (std::size_t off = 5; off < content.size(); off += BufferedFile::block_size / 2 + 17) {
            unsigned char b[20];
            // The last offset may have fewer than 20 bytes after it, hence the smaller of the two
            // counts.
            ASSERT_EQ(f->read_at(static_cast<std::int64_t>(off), b, 20), std::min<std::size_t>(20, content.size() - off));
            EXPECT_EQ(b[0], content[off]) << off;
        }
}

// Blocks are found again through an index by block number; reads that jump
// between blocks of the same index place, and past evictions, still give
// the bytes of the file.
TEST(BufferedFile, JumpsBetweenManyBlocksGiveTheFileBytes) {
    testsupport::ScratchDir dir;
    const std::size_t blocks = 3 * BufferedFile::block_slots + 3;
    auto content = pattern(blocks * BufferedFile::block_size);
    objbuild::write_file(dir.file("f"), content);
    auto f = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    ASSERT_TRUE(f);
    // The fixed seed gives the same sequence of reads in every run, so a mismatch can be
    // reproduced.
    std::uint64_t state = 5;
    int mismatches = 0;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Now a few blocks in turn, now any block, with their numbers often
        // 2 * block_slots apart.
        std::size_t block = (state >> 60) < 8 ? (state >> 33) % 4 * (2 * BufferedFile::block_slots) % blocks
                                               : (state >> 33) % blocks;
        // The offset inside the block is at most block_size - 21, so the 20 bytes stay within one
        // block and the read is never short.
        std::size_t off = block * BufferedFile::block_size + (state >> 20) % (BufferedFile::block_size - 20);
        unsigned char b[20];
        ASSERT_EQ(f->read_at(static_cast<std::int64_t>(off), b, 20), 20u);
        // The counter goes up only on a mismatch, and only the first five are reported.
        if (!std::equal(b, b + 20, content.begin() + static_cast<std::ptrdiff_t>(off)) && ++mismatches <= 5)
            ADD_FAILURE() << "read at " << off;
    }
}

// Dropped blocks are read again when asked for, and the position stays.
TEST(BufferedFile, DroppedBlocksAreReadAgain) {
    testsupport::ScratchDir dir;
    auto content = pattern(3 * BufferedFile::block_size + 99);
    objbuild::write_file(dir.file("f"), content);
    auto f = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->seek(BufferedFile::block_size - 10));
    for (std::size_t off = 0; off < content.size(); off += 1000) {
        unsigned char b[40];
        f->drop_cached_blocks();
        std::size_t got = f->read_at(static_cast<std::int64_t>(off), b, sizeof b);
        ASSERT_EQ(got, std::min<std::size_t>(sizeof b, content.size() - off));
        EXPECT_TRUE(std::equal(b, b + got, content.begin() + static_cast<std::ptrdiff_t>(off))) << off;
    }
    f->drop_cached_blocks();
    unsigned char b[20];
    // The position set before the loop must have survived both the read_at calls and the drops.
    // These 20 bytes take ten from either side of the block boundary.
    ASSERT_EQ(f->read(b, sizeof b), sizeof b);
    EXPECT_TRUE(std::equal(b, b + sizeof b, content.begin() + BufferedFile::block_size - 10));
}

TEST(BufferedFile, WritesReachFileAndCache) {
    testsupport::ScratchDir dir;
    auto content = pattern(2 * BufferedFile::block_size);
    objbuild::write_file(dir.file("f"), content);
    auto f = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_write);
    ASSERT_TRUE(f);
    unsigned char before[28];
    std::int64_t at = BufferedFile::block_size - 10;  // straddles two blocks
    // Reading first brings both blocks in, so the read after the write would show old bytes if the
    // cache were not updated. Ten of the 28 bytes fall in the first block and 18 in the second.
    ASSERT_EQ(f->read_at(at, before, 28), 28u);
    const unsigned char body[28] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
    ASSERT_EQ(f->write_back(at, body, 28), BufferedFile::WriteBack::written);
    unsigned char after[28];
    ASSERT_EQ(f->read_at(at, after, 28), 28u);
    EXPECT_TRUE(std::equal(body, body + 28, after));
    // The file is read by its path while f is still open, so the bytes must have arrived without a
    // close. Comparing the whole content also shows that nothing around the 28 bytes changed.
    auto disk = objbuild::read_file(dir.file("f"));
    std::copy(body, body + 28, content.begin() + at);
    EXPECT_EQ(disk, content);
}

TEST(BufferedFile, RefusesMissingFilesAndDirectories) {
    testsupport::ScratchDir dir;
    EXPECT_FALSE(BufferedFile::open(dir.file("missing"), BufferedFile::Access::read_only));
    EXPECT_FALSE(BufferedFile::open(dir.path().string(), BufferedFile::Access::read_only));
}

TEST(BufferedFile, SecondLockIsRefused) {
    testsupport::ScratchDir dir;
    objbuild::write_file(dir.file("f"), pattern(64));
    auto a = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_write);
    auto b = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_write);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->try_lock(), BufferedFile::Lock::taken);
    EXPECT_EQ(b->try_lock(), BufferedFile::Lock::held_by_another);
    // Destroying the first handle gives up its lock, after which the second handle can take it.
    // Both handles are in one process, so the lock has to tell handles apart, not just processes.
    a.reset();
    EXPECT_EQ(b->try_lock(), BufferedFile::Lock::taken);
}

// The lock keeps out a second editor, not readers: the whole file can be
// read, by the buffered file and the plain way, while an editor holds it.
TEST(BufferedFile, ReadersAreNotBlockedByTheLock) {
    testsupport::ScratchDir dir;
    const auto content = pattern(3 * BufferedFile::block_size + 5);
    objbuild::write_file(dir.file("f"), content);
    auto editor = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_write);
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->try_lock(), BufferedFile::Lock::taken);
    auto reader = BufferedFile::open(dir.file("f"), BufferedFile::Access::read_only);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> got(content.size() + 10);
    EXPECT_EQ(reader->read(got.data(), got.size()), content.size());
    // Cuts off the ten spare bytes, as vectors of different lengths never compare equal.
    got.resize(content.size());
    EXPECT_TRUE(got == content);
    EXPECT_TRUE(objbuild::read_file(dir.file("f")) == content);
    const unsigned char body[28] = {1, 2, 3};
    EXPECT_EQ(editor->write_back(100, body, sizeof body), BufferedFile::WriteBack::written);
}

// Another program changes the file between the open and the write-back: the
// write is refused and neither the open file nor the one now at its path
// gets a byte.
TEST(BufferedFile, WriteBackRefusesAFileChangedUnderIt) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        BufferedFile::WriteBack answer;
    };
    // The write below covers bytes 40 to 67, which still exist after the cut to 100 bytes. That
    // case must therefore be refused because the size differs from 300, not because the range is
    // gone.
    const auto content = pattern(300);
    const std::vector<Case> cases = {
        {"emptied", [](const std::string& p) { fs::resize_file(p, 0); }, BufferedFile::WriteBack::size_changed},
        {"cut short", [](const std::string& p) { fs::resize_file(p, 100); }, BufferedFile::WriteBack::size_changed},
        {"grown", [](const std::string& p) { fs::resize_file(p, 400); }, BufferedFile::WriteBack::size_changed},
#ifndef _WIN32
        // On Windows a file that is open cannot be replaced by rename, and
        // wine, unlike Windows, still opens the name of a removed open file.
        {"replaced by rename",
         [](const std::string& p) {
             // The copy has the same size and bytes as the original, so only the identity of the
             // file at the path can give the replacement away.
             fs::copy_file(p, p + ".new");
             fs::rename(p + ".new", p);
         },
         BufferedFile::WriteBack::file_replaced},
        {"removed", [](const std::string& p) { fs::remove(p); }, BufferedFile::WriteBack::file_replaced},
#endif
    };
    // The first byte differs from the content at offset 40, which is 280 cut to 24, so a write
    // that slipped through would show in the comparisons.
    const unsigned char body[28] = {0xEE};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        const std::string path = dir.file("f");
        objbuild::write_file(path, content);
        auto f = BufferedFile::open(path, BufferedFile::Access::read_write);
        ASSERT_TRUE(f);
        fs::create_hard_link(path, dir.file("opened"));  // the open file, whatever happens to its name
        c.change(path);
        // Both snapshots are taken after the change and before the write-back, so any later
        // difference comes from the write-back alone.
        auto opened_before = objbuild::read_file(dir.file("opened"));
        auto named_before = fs::exists(path) ? objbuild::read_file(path) : std::vector<std::uint8_t>{};
        EXPECT_EQ(f->write_back(40, body, sizeof body), c.answer);
        EXPECT_EQ(objbuild::read_file(dir.file("opened")), opened_before);
        // In the removed case there is normally no file left to read here. If the write-back had
        // created one with bytes in it, the comparison with the empty snapshot would fail.
        if (fs::exists(path)) {
            EXPECT_EQ(objbuild::read_file(path), named_before);
        }
    }
}
