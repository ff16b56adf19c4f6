#include "objfile/journal.hpp"

#include <cstring>

#include "objfile/file_access.hpp"

namespace objfile {

namespace {

constexpr unsigned char magic[8] = {'3', 'D', 'O', 'J', 'R', 'N', 'L', '1'};
// Magic, track size, entry count, checksum.
constexpr std::size_t header_bytes = 8 + 8 + 8 + 4;
constexpr std::size_t entry_bytes = 8 + placement_size;

void put_le64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// FNV-1a over the track size, the count and the entries: all but the
// magic and the checksum itself.
std::uint32_t checksum(std::span<const unsigned char> bytes) {
    std::uint32_t h = 2166136261u;
    auto add = [&h](std::span<const unsigned char> part) {
        for (unsigned char b : part) h = (h ^ b) * 16777619u;
    };
    add(bytes.subspan(8, 16));
    add(bytes.subspan(header_bytes));
    return h;
}

}  // namespace

std::string journal_path(const std::string& track_path) { return track_path + "-journal"; }

void say_when_batch_pending(const std::string& path) {
    if (kind_of(journal_path(path)) == FileKind::none) return;
    std::string line = "An interrupted batch is pending in " + path + ": its next edit rolls it back\n";
    (void)write_stream(2, line.data(), line.size());
}

std::vector<unsigned char> encode_journal(const Journal& journal) {
    std::vector<unsigned char> bytes(header_bytes + entry_bytes * journal.entries.size());
    std::memcpy(bytes.data(), magic, sizeof magic);
    put_le64(bytes.data() + 8, static_cast<std::uint64_t>(journal.track_size));
    put_le64(bytes.data() + 16, journal.entries.size());
    unsigned char* p = bytes.data() + header_bytes;
    for (const JournalEntry& entry : journal.entries) {
        put_le64(p, static_cast<std::uint64_t>(entry.offset));
        std::memcpy(p + 8, entry.body.data(), placement_size);
        p += entry_bytes;
    }
    std::uint32_t sum = checksum(bytes);
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<unsigned char>(sum >> (8 * i));
    return bytes;
}

std::optional<Journal> decode_journal(std::span<const unsigned char> bytes) {
    if (bytes.size() < header_bytes || std::memcmp(bytes.data(), magic, sizeof magic) != 0) return std::nullopt;
    std::uint64_t count = get_le64(bytes.data() + 16);
    if (count > (bytes.size() - header_bytes) / entry_bytes || bytes.size() != header_bytes + count * entry_bytes)
        return std::nullopt;
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | bytes[24 + static_cast<std::size_t>(i)];
    if (stored != checksum(bytes)) return std::nullopt;
    Journal journal;
    journal.track_size = static_cast<std::int64_t>(get_le64(bytes.data() + 8));
    journal.entries.resize(count);
    const unsigned char* p = bytes.data() + header_bytes;
    for (JournalEntry& entry : journal.entries) {
        entry.offset = static_cast<std::int64_t>(get_le64(p));
        std::memcpy(entry.body.data(), p + 8, placement_size);
        p += entry_bytes;
    }
    return journal;
}

}  // namespace objfile
