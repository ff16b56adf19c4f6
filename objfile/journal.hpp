// The rollback journal of a batch of placement writes: the old bodies of
// every placement a batch changes, kept beside the track until all the new
// ones are on the disk. A journal found when a track is opened for writing
// is hot: the batch that wrote it was interrupted, and its old bodies are
// copied back before anything else. Its header holds a magic number, the
// size of the track and a checksum over the entries; a journal that does
// not decode whole was never complete, and the track was not yet touched.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "objfile/format.hpp"

namespace objfile {

// The journal's name for the track at `track_path`: beside it, the track's
// file name with "-journal" appended.
std::string journal_path(const std::string& track_path);

// For a tool that only reads the file at `path`: when a journal is beside
// it, says on standard error that an interrupted batch is pending there (the
// file is read as it is).
void say_when_batch_pending(const std::string& path);

struct JournalEntry {
    std::int64_t offset = 0;  // of the body in the track
    std::array<unsigned char, placement_size> body{};
};

class FileHandle;

// Writes a journal of `count` entries into a new, empty file as the entries
// come, a block at a time, so that a journal of any length takes one block
// of memory; the header goes last, so that a journal cut off before it is
// written never decodes. A journal that fits one block is one write.
class JournalWriter {
public:
    static constexpr std::size_t block_bytes = 64 * 1024;

    JournalWriter(FileHandle& file, std::int64_t track_size, std::uint64_t count);
    // False when a write failed (errno tells why).
    bool add(std::int64_t offset, const unsigned char* body);
    // Writes what is left and the header: after exactly `count` entries.
    bool finish();

private:
    bool write_block();

    FileHandle& file_;
    std::vector<unsigned char> header_;
    std::vector<unsigned char> block_;
    std::int64_t block_at_ = 0;  // the block's offset in the file
    std::uint64_t count_ = 0, added_ = 0;
    std::uint32_t sum_ = 0;
};

// A journal in a file, read a block at a time, so that one of any length
// takes one block of memory.
class JournalReader {
public:
    explicit JournalReader(FileHandle& file) : file_(file) {}
    // For a journal of `count` entries that this program has just written
    // whole: its entries are read without a check.
    JournalReader(FileHandle& file, std::uint64_t count) : file_(file), count_(count) {}

    enum class Check { whole, not_whole, read_failed };
    // Reads the journal through: `whole` when the file holds one whole
    // journal whose checksum holds (then `track_size` and `count` tell its
    // header), `read_failed` on a read error (errno tells why).
    Check check();
    std::int64_t track_size() const { return track_size_; }
    std::uint64_t count() const { return count_; }

    // Hands each entry of a journal found whole to `visit`, in order; false
    // on a read error (errno tells why).
    bool each_entry(const std::function<void(const JournalEntry&)>& visit);

private:
    // Reads the entries block by block, each block handed to `take`; false
    // on a read error or a file shorter than its header says.
    bool read_entries(const std::function<void(std::span<const unsigned char>)>& take);

    FileHandle& file_;
    std::int64_t track_size_ = 0;
    std::uint64_t count_ = 0;
};

}  // namespace objfile
