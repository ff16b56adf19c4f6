#include "objfile/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "objfile/file_access.hpp"
#include "support/scratch.hpp"

namespace {

constexpr std::size_t header_bytes = 28, entry_bytes = 36;
constexpr std::size_t per_block = (objfile::JournalWriter::block_bytes - header_bytes) / entry_bytes;

// `count` entries, each body told from the others.
std::vector<objfile::JournalEntry> entries(std::size_t count) {
    std::vector<objfile::JournalEntry> made(count);
    for (std::size_t i = 0; i < count; ++i) {
        made[i].offset = static_cast<std::int64_t>(1000 + 32 * i);
        for (std::size_t b = 0; b < made[i].body.size(); ++b) made[i].body[b] = static_cast<unsigned char>(i * 31 + b);
    }
    return made;
}

// Writes a journal of `made`, told that it has `count` entries, to `path`;
// whether the writer finished it.
bool write_journal(const std::string& path, const std::vector<objfile::JournalEntry>& made, std::uint64_t count) {
    std::filesystem::remove(path);
    auto file = objfile::FileHandle::create_new(path);
    EXPECT_TRUE(file);
    objfile::JournalWriter journal(*file, 123456789, count);
    for (const objfile::JournalEntry& entry : made) EXPECT_TRUE(journal.add(entry.offset, entry.body.data()));
    return journal.finish();
}

objfile::JournalReader::Check check(const std::string& path) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    EXPECT_TRUE(file);
    return objfile::JournalReader(*file).check();
}

// The entries of the whole journal at `path`, read back.
std::vector<objfile::JournalEntry> read_back(const std::string& path) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    objfile::JournalReader journal(*file);
    EXPECT_EQ(journal.check(), objfile::JournalReader::Check::whole);
    EXPECT_EQ(journal.track_size(), 123456789);
    std::vector<objfile::JournalEntry> read;
    EXPECT_TRUE(journal.each_entry([&](const objfile::JournalEntry& entry) { read.push_back(entry); }));
    EXPECT_EQ(read.size(), journal.count());
    return read;
}

bool same(const std::vector<objfile::JournalEntry>& a, const std::vector<objfile::JournalEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].offset != b[i].offset || a[i].body != b[i].body) return false;
    return true;
}

}  // namespace

// Journals of no entry, of one block, of exactly one block's entries and of
// several blocks read back as they were written, a block at a time; cut
// anywhere, or with a byte changed, they are not whole.
TEST(Journal, WrittenABlockAtATimeItReadsBackWholeOrNotAtAll) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("track.3do-journal");
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, per_block, per_block + 1, 3 * per_block + 7}) {
        SCOPED_TRACE(count);
        const auto made = entries(count);
        ASSERT_TRUE(write_journal(path, made, count));
        const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
        ASSERT_EQ(size, header_bytes + entry_bytes * count);
        EXPECT_TRUE(same(read_back(path), made));
        for (std::size_t cut : {std::size_t{0}, header_bytes - 1, header_bytes + (size - header_bytes) / 2, size - 1}) {
            if (cut >= size) continue;
            ASSERT_TRUE(write_journal(path, made, count));
            std::filesystem::resize_file(path, cut);
            EXPECT_EQ(check(path), objfile::JournalReader::Check::not_whole) << "cut at " << cut;
        }
        if (count > 0) {
            ASSERT_TRUE(write_journal(path, made, count));
            auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_write);
            const unsigned char changed = 0xA5;
            ASSERT_TRUE(file->write_all_at(static_cast<std::int64_t>(size - 1), &changed, 1));
            file.reset();
            EXPECT_EQ(check(path), objfile::JournalReader::Check::not_whole) << "a byte changed";
        }
    }
}

// Until its header is written last, a journal of several blocks begins
// with no magic: a run cut off before it leaves one that is not whole,
// however many of its entries are there.
TEST(Journal, AJournalOfSeveralBlocksHasItsHeaderOnlyOnceItIsFinished) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("track.3do-journal");
    constexpr std::size_t count = 3 * per_block;
    auto file = objfile::FileHandle::create_new(path);
    ASSERT_TRUE(file);
    objfile::JournalWriter journal(*file, 99, count);
    const auto made = entries(count);
    for (const objfile::JournalEntry& entry : made) ASSERT_TRUE(journal.add(entry.offset, entry.body.data()));
    ASSERT_GT(std::filesystem::file_size(path), objfile::JournalWriter::block_bytes);
    std::filesystem::resize_file(path, header_bytes + entry_bytes * count);  // as if the rest were written too
    EXPECT_EQ(check(path), objfile::JournalReader::Check::not_whole);
    ASSERT_TRUE(journal.finish());
    file.reset();
    EXPECT_EQ(check(path), objfile::JournalReader::Check::whole);
}

// A writer given fewer entries than it was told of refuses to finish: no
// header, no journal.
TEST(Journal, FewerEntriesThanCountedGiveNoJournal) {
    testsupport::ScratchDir dir;
    const std::string path = dir.file("track.3do-journal");
    EXPECT_FALSE(write_journal(path, entries(5), 6));
    EXPECT_EQ(check(path), objfile::JournalReader::Check::not_whole);
}
