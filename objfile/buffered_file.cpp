#include "objfile/buffered_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace objfile {

namespace {

// Closes `fd` and gives null with errno set to `error`.
std::nullptr_t refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return nullptr;
}

}  // namespace

std::unique_ptr<BufferedFile> BufferedFile::open(const std::string& path, Access access) {
    // Opened without waiting: a FIFO would otherwise block the open until a
    // writer came, before its type could be checked.
    int flags = (access == Access::read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) return refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return refuse(fd, EINVAL);
    int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return refuse(fd, errno);
    return std::unique_ptr<BufferedFile>(new BufferedFile(fd, st.st_size, path));
}

BufferedFile::BufferedFile(int fd, std::int64_t size, std::string path)
    : fd_(fd), size_(size), path_(std::move(path)) {}

BufferedFile::~BufferedFile() { ::close(fd_); }

bool BufferedFile::seek(std::int64_t pos) {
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
        auto w = window(offset + static_cast<std::int64_t>(done));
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
    if (indexed == nullptr || indexed->block != block) {
        Slot* found = nullptr;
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
    Slot* victim = &slots_[0];
    for (Slot& s : slots_)
        if (s.used < victim->used) victim = &s;
    if (!victim->data) victim->data = std::make_unique<unsigned char[]>(block_size);
    victim->block = -1;
    victim->valid = 0;
    std::int64_t start = block * static_cast<std::int64_t>(block_size);
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(block_size, size_ - start));
    std::size_t got = 0;
    while (got < want) {
        ssize_t r = ::pread(fd_, victim->data.get() + got, want - got, start + static_cast<std::int64_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got == 0) return nullptr;
    victim->block = block;
    victim->valid = got;
    return victim;
}

bool BufferedFile::write_at(std::int64_t offset, const void* src, std::size_t n) {
    if (offset < 0) return false;
    ssize_t w;
    do {
        w = ::pwrite(fd_, src, n, offset);
    } while (w < 0 && errno == EINTR);
    if (w < 0 || static_cast<std::size_t>(w) != n) return false;
    if (::fsync(fd_) != 0) return false;
    // Keep cached copies of the written bytes equal to the file.
    for (Slot& s : slots_) {
        if (s.block < 0) continue;
        std::int64_t start = s.block * static_cast<std::int64_t>(block_size);
        std::int64_t lo = std::max(start, offset);
        std::int64_t hi = std::min(start + static_cast<std::int64_t>(s.valid), offset + static_cast<std::int64_t>(n));
        if (lo < hi)
            std::memcpy(s.data.get() + (lo - start), static_cast<const unsigned char*>(src) + (lo - offset),
                        static_cast<std::size_t>(hi - lo));
    }
    return true;
}

BufferedFile::WriteBack BufferedFile::write_back(std::int64_t offset, const void* src, std::size_t n) {
    struct stat named {}, open_file {};
    if (::fstat(fd_, &open_file) != 0) return WriteBack::failed;
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino)
        return WriteBack::file_replaced;
    if (open_file.st_size != size_) return WriteBack::size_changed;
    return write_at(offset, src, n) ? WriteBack::written : WriteBack::failed;
}

BufferedFile::Lock BufferedFile::try_lock() {
    int r;
    do {
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Lock::taken;
    return errno == EWOULDBLOCK ? Lock::held_by_another : Lock::failed;
}

}  // namespace objfile
