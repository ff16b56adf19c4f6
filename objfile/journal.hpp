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
#include <optional>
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

struct Journal {
    std::int64_t track_size = 0;
    std::vector<JournalEntry> entries;
};

std::vector<unsigned char> encode_journal(const Journal& journal);
// The journal in `bytes`; nullopt unless they are one whole journal whose
// checksum holds.
std::optional<Journal> decode_journal(std::span<const unsigned char> bytes);

}  // namespace objfile
