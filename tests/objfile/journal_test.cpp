#include "objfile/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <vector>

#include "objfile/file_access.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

// `count` entries, each body told from the others.
std::vector<objfile::JournalEntry> entries(std::size_t count) {
    std::vector<objfile::JournalEntry> made(count);
    for (std::size_t i = 0; i < count; ++i) {
        made[i].offset = static_cast<std::int64_t>(1000 + 32 * i);
        for (std::size_t b = 0; b < made[i].body.size(); ++b) made[i].body[b] = static_cast<unsigned char>(i * 31 + b);
    }
    return made;
}

// The bytes of a journal of `made` written by a JournalWriter.
std::vector<std::uint8_t> written(const testsupport::ScratchDir& dir, const std::vector<objfile::JournalEntry>& made,
                                  std::uint64_t count) {
    const std::string path = dir.file("track.3do-journal");
    std::filesystem::remove(path);
    auto file = objfile::FileHandle::create_new(path);
    EXPECT_TRUE(file);
    objfile::JournalWriter journal(*file, 123456789, count);
    for (const objfile::JournalEntry& entry : made) EXPECT_TRUE(journal.add(entry.offset, entry.body.data()));
    EXPECT_EQ(journal.finish(), made.size() == count);
    file.reset();
    return objbuild::read_file(path);
}

}  // namespace

// Journals of one block, of exactly one block's entries and of several
// blocks decode to what was written, and to nothing when cut anywhere.
TEST(Journal, WrittenABlockAtATimeItDecodesWholeOrNotAtAll) {
    testsupport::ScratchDir dir;
    constexpr std::size_t per_block = (objfile::JournalWriter::block_bytes - 28) / 36;
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, per_block, per_block + 1, 3 * per_block + 7}) {
        SCOPED_TRACE(count);
        const auto made = entries(count);
        const auto bytes = written(dir, made, count);
        ASSERT_EQ(bytes.size(), 28 + 36 * count);
        auto journal = objfile::decode_journal(bytes);
        ASSERT_TRUE(journal);
        EXPECT_EQ(journal->track_size, 123456789);
        ASSERT_EQ(journal->entries.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(journal->entries[i].offset, made[i].offset);
            EXPECT_EQ(journal->entries[i].body, made[i].body);
        }
        for (std::size_t cut : {std::size_t{0}, std::size_t{27}, bytes.size() / 2, bytes.size() - 1}) {
            if (cut < bytes.size()) {
                EXPECT_FALSE(objfile::decode_journal(std::span(bytes).first(cut))) << "cut at " << cut;
            }
        }
    }
}

// Until its header is written last, a journal of several blocks begins
// with no magic: a run cut off before it leaves one that never decodes,
// however many of its entries are there.
TEST(Journal, AJournalOfSeveralBlocksHasItsHeaderOnlyOnceItIsFinished) {
    testsupport::ScratchDir dir;
    constexpr std::size_t count = 3 * (objfile::JournalWriter::block_bytes / 36);
    const std::string path = dir.file("track.3do-journal");
    auto file = objfile::FileHandle::create_new(path);
    ASSERT_TRUE(file);
    objfile::JournalWriter journal(*file, 99, count);
    const auto made = entries(count);
    for (const objfile::JournalEntry& entry : made) ASSERT_TRUE(journal.add(entry.offset, entry.body.data()));
    auto before_finish = objbuild::read_file(path);
    ASSERT_GT(before_finish.size(), objfile::JournalWriter::block_bytes);
    before_finish.resize(28 + 36 * count);  // as if the rest had been written too
    EXPECT_FALSE(objfile::decode_journal(before_finish));
    ASSERT_TRUE(journal.finish());
    file.reset();
    EXPECT_TRUE(objfile::decode_journal(objbuild::read_file(path)));
}

// A writer given fewer entries than it was told of refuses to finish: no
// header, no journal.
TEST(Journal, FewerEntriesThanCountedGiveNoJournal) {
    testsupport::ScratchDir dir;
    const auto bytes = written(dir, entries(5), 6);
    EXPECT_FALSE(objfile::decode_journal(bytes));
}
