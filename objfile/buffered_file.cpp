/*
 * Serves reads from a small set of 64 KiB blocks and writes through to the file. `read` goes
 * through `read_at` and `window` to `slot_for`, which finds the block by a direct index, then by a
 * search of the slots, and finally has `load` replace the least recently used one. `write_back`
 * checks that the path and size still fit the open file before `write_at` writes and patches the
 * cached copies. The slots, the index and the use clock are shared without a lock, so these calls
 * belong to one thread.
 */
#include "objfile/buffered_file.hpp"

#include <algorithm>
#include <cstring>

#include <utility>

namespace objfile {

std::unique_ptr<BufferedFile> BufferedFile::open(const std::string& path, Access access) {
    auto file = FileHandle::open_existing(
        path, access == Access::read_write ? FileHandle::Access::read_write : FileHandle::Access::read_only);
    if (!file) return nullptr;
    std::int64_t size = file->size();
    if (size < 0) return nullptr;
    std::unique_ptr<FileView> view;
    // An empty file has nothing to map. When `map` gives null the open still succeeds, and reads
    // go through the blocks.
    if (access == Access::read_only && size > 0) view = file->map(size);
    return std::unique_ptr<BufferedFile>(new BufferedFile(std::move(file), size, path, std::move(view)));
}

BufferedFile::BufferedFile(std::unique_ptr<FileHandle> file, std::int64_t size, std::string path,
                           std::unique_ptr<FileView> view)
    : file_(std::move(file)), view_(std::move(view)), size_(size), path_(std::move(path)) {}

BufferedFile::~BufferedFile() = default;

bool BufferedFile::seek(std::int64_t pos) {
    // A position past the end is accepted: `at_eof` is then true and reads give 0 bytes.
    if (pos < 0) return false;
    pos_ = pos;
    return true;
}

bool BufferedFile::skip(std::int64_t delta) {
    // Positions stay far below the 64-bit limits: file sizes and 32-bit deltas.
    return seek(pos_ + delta);
}

std::size_t BufferedFile::read(void* dst, std::size_t n) {
    std::size_t got = read_at(pos_, dst, n);
    pos_ += static_cast<std::int64_t>(got);
    return got;
}

std::size_t BufferedFile::read_at(std::int64_t offset, void* dst, std::size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        // A window stops at its block's end, so a read may need several: 8 bytes at offset 65532
        // take 4 from block 0 and 4 from block 1.
        auto w = window(offset + static_cast<std::int64_t>(done));
        // The end of the file and a read error look alike here: both give a short count.
        if (w.empty()) break;
        std::size_t k = std::min(w.size(), n - done);
        std::memcpy(out + done, w.data(), k);
        done += k;
    }
    return done;
}

std::span<const unsigned char> BufferedFile::window(std::int64_t offset) {
    if (offset < 0 || offset >= size_) return {};
    std::int64_t block = offset / static_cast<std::int64_t>(block_size);
    Slot* s = slot_for(block);
    if (s == nullptr) return {};
    auto in_block = static_cast<std::size_t>(offset - block * static_cast<std::int64_t>(block_size));
    if (in_block >= s->valid) return {};
    return {s->data.get() + in_block, s->valid - in_block};
}

BufferedFile::Slot* BufferedFile::slot_for(std::int64_t block) {
    // A walk touches few places at a time (the records and the vertex
    // table): the index answers nearly every call at once.
    Slot*& indexed = index_[static_cast<std::uint64_t>(block) % index_size];
    // The entry may be stale, since `load` can have given its slot to another block, and blocks 0
    // and 64 share one entry. The slot's own block number settles it.
    if (indexed == nullptr || indexed->block != block) {
        Slot* found = nullptr;
        // Losing the index entry does not mean the block is gone; loading it again would spend a
        // second slot on it.
        for (Slot& s : slots_)
            if (s.block == block) found = &s;
        if (found == nullptr) found = load(block);
        if (found == nullptr) return nullptr;
        indexed = found;
    }
    indexed->used = ++clock_;
    return indexed;
}

BufferedFile::Slot* BufferedFile::load(std::int64_t block) {
    // Slots not yet used carry 0 and are taken before one with live data is given up.
    Slot* victim = &slots_[0];
    for (Slot& s : slots_)
        if (s.used < victim->used) victim = &s;
    if (!victim->data) victim->data = std::make_unique<unsigned char[]>(block_size);
    // Disowned before the read: if that fails, the slot must not pass for its old block with
    // partly overwritten bytes.
    victim->block = -1;
    victim->valid = 0;
    std::int64_t start = block * static_cast<std::int64_t>(block_size);
    // The last block is usually shorter: in a file of 100000 bytes, block 1 wants 34464.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(block_size, size_ - start));
    std::size_t got = 0;
    while (got < want) {
        std::int64_t r = file_->read_at(start + static_cast<std::int64_t>(got), victim->data.get() + got, want - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == 0) return nullptr;
    victim->block = block;
    victim->valid = got;
    return victim;
}

void BufferedFile::drop_cached_blocks() {
    for (Slot& s : slots_) s = Slot{};
    for (Slot*& indexed : index_) indexed = nullptr;
}

bool BufferedFile::write_at(std::int64_t offset, const void* src, std::size_t n, Flush flush) {
    if (offset < 0) return false;
    if (!file_->write_all_at(offset, src, n) || (flush == Flush::now && !file_->flush_to_disk())) return false;
    // Keep cached copies of the written bytes equal to the file.
    for (Slot& s : slots_) {
        if (s.block < 0) continue;
        std::int64_t start = s.block * static_cast<std::int64_t>(block_size);
        // The overlap of the write with this block, empty when `lo` reaches `hi`. 28 bytes written
        // at 65530 put 6 into block 0 and 22 into block 1, the latter from `src` + 6.
        std::int64_t lo = std::max(start, offset);
        std::int64_t hi = std::min(start + static_cast<std::int64_t>(s.valid), offset + static_cast<std::int64_t>(n));
        if (lo < hi)
            std::memcpy(s.data.get() + (lo - start), static_cast<const unsigned char*>(src) + (lo - offset),
                        static_cast<std::size_t>(hi - lo));
    }
    return true;
}

BufferedFile::WriteBack BufferedFile::write_back(std::int64_t offset, const void* src, std::size_t n, Flush flush) {
    auto open_file = file_->identity();
    if (!open_file) return WriteBack::failed;
    // A file renamed over the path leaves the open handle on the old one, so the two identities
    // are compared. A path that names nothing any more counts as replaced too.
    auto named = identity_of(path_);
    if (!named || *named != *open_file) return WriteBack::file_replaced;
    std::int64_t size = file_->size();
    if (size < 0) return WriteBack::failed;
    if (size != size_) return WriteBack::size_changed;
    return write_at(offset, src, n, flush) ? WriteBack::written : WriteBack::failed;
}

BufferedFile::Lock BufferedFile::try_lock() { return file_->try_lock(); }

}  // namespace objfile
