/*
 * Turns a batch's saved placement bodies into a checksummed journal and reads them back. The
 * writer's constructor fixes the track size and entry count, `add` gathers entries into a block
 * and extends the running checksum, and `finish` completes the header. On the reading side `check`
 * takes the count from the header, so it comes before `each_entry` unless the constructor was
 * given the count. Both go through `read_entries`, which hands out blocks of whole entries.
 */
#include "objfile/journal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "objfile/file_access.hpp"

namespace objfile {

namespace {

constexpr unsigned char magic[8] = {'3', 'D', 'O', 'J', 'R', 'N', 'L', '1'};
// Magic, track size, entry count, checksum.
constexpr std::size_t header_bytes = 8 + 8 + 8 + 4;
// An entry is the body's offset in the track, 8 bytes, then the body itself.
constexpr std::size_t entry_bytes = 8 + placement_size;

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 and six zero bytes.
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

// The result of one call is the start value of the next, so the sum does not depend on how the
// bytes are divided. The writer sums entry by entry and the reader block by block, and they still
// agree.
std::uint32_t checksum_over(std::uint32_t h, std::span<const unsigned char> part) {
    for (unsigned char b : part) h = (h ^ b) * 16777619u;
    return h;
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
    // Bytes 8 to 23, the track size and the count, so both must be in the header by now.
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
    // A full block is written out before the entry goes in, so no entry is split between blocks
    // and the block never outgrows its reserved space.
    if (block_.size() + entry_bytes > block_bytes && !write_block()) return false;
    block_.insert(block_.end(), entry, entry + entry_bytes);
    return true;
}

bool JournalWriter::finish() {
    for (int i = 0; i < 4; ++i) header_[24 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(sum_ >> (8 * i));
    // The header and the checksum already hold the promised count, so a different number of
    // entries is refused before the magic reaches the file. No system call failed here, hence the
    // errno set by hand.
    if (added_ != count_) {
        errno = EINVAL;
        return false;
    }
    // Nothing has been written yet, so the header's place is still at the front of this block.
    // Otherwise it went out as zeros with the first block and is overwritten at offset 0 after the
    // last entries.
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

JournalReader::Check JournalReader::check() {
    unsigned char header[header_bytes];
    std::int64_t got = file_.read_at(0, header, sizeof header);
    if (got < 0) return Check::read_failed;
    std::int64_t size = file_.size();
    if (got < static_cast<std::int64_t>(header_bytes) || size < static_cast<std::int64_t>(header_bytes) ||
        std::memcmp(header, magic, sizeof magic) != 0)
        return Check::not_whole;
    count_ = get_le64(header + 16);
    auto entries_size = static_cast<std::uint64_t>(size) - header_bytes;
    // The division comes first so that a huge count cannot overflow the product. The size must
    // match exactly: with a count of 2, the file is the 28 header bytes and two entries, and even
    // one byte more makes it not whole.
    if (count_ > entries_size / entry_bytes || entries_size != count_ * entry_bytes) return Check::not_whole;
    track_size_ = static_cast<std::int64_t>(get_le64(header + 8));
    std::uint32_t sum = checksum_over(checksum_start, std::span(header).subspan(8, 16));
    if (!read_entries([&](std::span<const unsigned char> block) { sum = checksum_over(sum, block); }))
        return errno != 0 ? Check::read_failed : Check::not_whole;
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | header[24 + static_cast<std::size_t>(i)];
    return stored == sum ? Check::whole : Check::not_whole;
}

// `visit` cannot stop the walk, and entries handed to it before a read error stay handed out.
bool JournalReader::each_entry(const std::function<void(const JournalEntry&)>& visit) {
    return read_entries([&](std::span<const unsigned char> block) {
        for (std::size_t at = 0; at < block.size(); at += entry_bytes) {
            JournalEntry entry;
            entry.offset = static_cast<std::int64_t>(get_le64(block.data() + at));
            std::memcpy(entry.body.data(), block.data() + at + 8, placement_size);
            visit(entry);
        }
    });
}

bool JournalReader::read_entries(const std::function<void(std::span<const unsigned char>)>& take) {
    // Whole entries a block.
    std::vector<unsigned char> block(JournalWriter::block_bytes / entry_bytes * entry_bytes);
    std::int64_t at = header_bytes;
    for (std::uint64_t left = count_ * entry_bytes; left > 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        std::size_t filled = 0;
        // A read may return fewer bytes than asked, so it is repeated until the block is full.
        // errno is cleared each time because a read of 0 bytes at the end need not set it, and
        // `check` tells the two failures apart by it.
        while (filled < n) {
            errno = 0;
            std::int64_t got = file_.read_at(at + static_cast<std::int64_t>(filled), block.data() + filled, n - filled);
            if (got <= 0) return false;  // errno 0: the file ends early
            filled += static_cast<std::size_t>(got);
        }
        take(std::span(block).first(n));
        at += static_cast<std::int64_t>(n);
        left -= n;
    }
    return true;
}

}  // namespace objfile
