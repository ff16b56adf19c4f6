#include "objfile/journal.hpp"

#include <cerrno>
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

// FNV-1a, over the track size, the count and the entries: all but the
// magic and the checksum itself.
constexpr std::uint32_t checksum_start = 2166136261u;

std::uint32_t checksum_over(std::uint32_t h, std::span<const unsigned char> part) {
    for (unsigned char b : part) h = (h ^ b) * 16777619u;
    return h;
}

std::uint32_t checksum(std::span<const unsigned char> bytes) {
    return checksum_over(checksum_over(checksum_start, bytes.subspan(8, 16)), bytes.subspan(header_bytes));
}

}  // namespace

std::string journal_path(const std::string& track_path) { return track_path + "-journal"; }

void say_when_batch_pending(const std::string& path) {
    if (kind_of(journal_path(path)) == FileKind::none) return;
    std::string line = "An interrupted batch is pending in " + path + ": its next edit rolls it back\n";
    (void)write_stream(2, line.data(), line.size());
}

JournalWriter::JournalWriter(FileHandle& file, std::int64_t track_size, std::uint64_t count)
    : file_(file), header_(header_bytes), count_(count) {
    std::memcpy(header_.data(), magic, sizeof magic);
    put_le64(header_.data() + 8, static_cast<std::uint64_t>(track_size));
    put_le64(header_.data() + 16, count);
    sum_ = checksum_over(checksum_start, std::span(header_).subspan(8, 16));
    block_.reserve(block_bytes);
    block_.resize(header_bytes);  // the header's place, written last
}

bool JournalWriter::add(std::int64_t offset, const unsigned char* body) {
    unsigned char entry[entry_bytes];
    put_le64(entry, static_cast<std::uint64_t>(offset));
    std::memcpy(entry + 8, body, placement_size);
    sum_ = checksum_over(sum_, entry);
    ++added_;
    if (block_.size() + entry_bytes > block_bytes && !write_block()) return false;
    block_.insert(block_.end(), entry, entry + entry_bytes);
    return true;
}

bool JournalWriter::finish() {
    for (int i = 0; i < 4; ++i) header_[24 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(sum_ >> (8 * i));
    if (added_ != count_) {
        errno = EINVAL;
        return false;
    }
    if (block_at_ == 0) {
        std::memcpy(block_.data(), header_.data(), header_bytes);
        return write_block();
    }
    return write_block() && file_.write_all_at(0, header_.data(), header_bytes);
}

bool JournalWriter::write_block() {
    if (!file_.write_all_at(block_at_, block_.data(), block_.size())) return false;
    block_at_ += static_cast<std::int64_t>(block_.size());
    block_.clear();
    return true;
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
