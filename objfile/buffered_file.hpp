// An object file opened through a block cache of our own. It keeps a logical
// position, answers reads at that position and positional reads elsewhere in
// the file (vertex lookups) from cached blocks, so that a walk costs memory
// bandwidth instead of a system call per word, and writes that stay coherent
// with what was read. The file's length is taken when it is opened; no tool
// changes it, and a write-back refuses a file that another program changed
// under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "objfile/file_access.hpp"

namespace objfile {

class BufferedFile {
public:
    enum class Access { read_only, read_write };

    static constexpr std::size_t block_size = 64 * 1024;
    static constexpr int block_slots = 32;

    // Opens an existing regular file; null when it cannot be opened (errno
    // tells why; a directory, FIFO, socket or device gives EINVAL, at once:
    // the open never waits for a FIFO's other end).
    static std::unique_ptr<BufferedFile> open(const std::string& path, Access access);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    std::int64_t size() const { return size_; }
    std::int64_t tell() const { return pos_; }
    bool at_eof() const { return pos_ >= size_; }
    // Moves the position; a negative target fails and leaves it unchanged.
    bool seek(std::int64_t pos);
    bool skip(std::int64_t delta);

    // Reads up to `n` bytes at the position and advances it by what was read.
    std::size_t read(void* dst, std::size_t n);
    // Reads up to `n` bytes at `offset` without moving the position.
    std::size_t read_at(std::int64_t offset, void* dst, std::size_t n);
    // The cached bytes from `offset` to the end of their block (empty at or
    // past the end of the file, or on a read error). Valid until the next call.
    std::span<const unsigned char> window(std::int64_t offset);

    // A file opened read only is also mapped, where the system can map it:
    // then `shared_window` gives the bytes from `offset` to the end of the
    // file straight from the mapping (empty at or past the end), and any
    // number of threads may call it at once, beside one thread that uses
    // the rest. Without a mapping it gives nothing.
    bool is_mapped() const { return view_ != nullptr; }
    std::span<const unsigned char> shared_window(std::int64_t offset) const {
        if (view_ == nullptr || offset < 0 || offset >= size_) return {};
        return {view_->data() + offset, static_cast<std::size_t>(size_ - offset)};
    }

    // Gives the pages of the mapping read so far back to the system (see
    // FileView::release_pages); safe while other threads read it.
    void release_mapped_pages() const {
        if (view_ != nullptr) view_->release_pages();
    }

    // Gives back the memory of the cached blocks; they are read again when
    // asked for. For a tool whose further reads go to the mapping only.
    void drop_cached_blocks();

    enum class WriteBack { written, file_replaced, size_changed, failed };
    // One positional write of all `n` bytes, then a flush to the disk; but
    // only when the path the file was opened by still names this very file
    // (device and inode) and the file still has the size it had when opened,
    // since another program may have replaced or cut it meanwhile. Otherwise
    // nothing is written and the answer says what changed.
    // `Flush::later` leaves the flush to `flush_to_disk`, for a batch of
    // writes flushed once.
    enum class Flush { now, later };
    WriteBack write_back(std::int64_t offset, const void* src, std::size_t n, Flush flush = Flush::now);
    // Returns when everything written is on the disk.
    bool flush_to_disk() { return file_->flush_to_disk(); }
    // The path the file was opened by.
    const std::string& path() const { return path_; }

    using Lock = FileHandle::Lock;
    // Takes an advisory exclusive lock without waiting. `failed` for any
    // other reason than another process holding one (errno tells which, such
    // as ENOLCK on a network file system).
    Lock try_lock();

private:
    struct Slot {
        std::int64_t block = -1;
        std::size_t valid = 0;
        std::uint64_t used = 0;
        std::unique_ptr<unsigned char[]> data;
    };

    BufferedFile(std::unique_ptr<FileHandle> file, std::int64_t size, std::string path,
                 std::unique_ptr<FileView> view);
    bool write_at(std::int64_t offset, const void* src, std::size_t n, Flush flush);
    Slot* slot_for(std::int64_t block);
    Slot* load(std::int64_t block);

    std::unique_ptr<FileHandle> file_;
    std::unique_ptr<FileView> view_;
    std::int64_t size_;
    std::string path_;
    std::int64_t pos_ = 0;
    std::uint64_t clock_ = 0;
    // The slot that last held a block, by block number modulo the size:
    // found at once unless another block took the slot since.
    static constexpr std::size_t index_size = 2 * block_slots;
    Slot* index_[index_size] = {};
    Slot slots_[block_slots];
};

}  // namespace objfile
