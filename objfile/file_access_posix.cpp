#include "objfile/file_access.hpp"
#include "objfile/whole_file.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace objfile {

namespace {

std::optional<std::string> read_all(int fd) {
    std::string bytes;
    char block[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(n));
    }
}

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

// Closes `fd` and gives null with errno set to `error`.
std::nullptr_t refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return nullptr;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    return names;
}

std::size_t file_name_start(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::unique_ptr<FileHandle> FileHandle::open_existing(const std::string& path, Access access) {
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
    return std::unique_ptr<FileHandle>(new FileHandle(fd));
}

FileHandle::~FileHandle() { close(); }

std::int64_t FileHandle::size() const {
    struct stat st {};
    if (::fstat(fd_of(native_), &st) != 0) return -1;
    return st.st_size;
}

std::optional<FileIdentity> FileHandle::identity() const {
    struct stat st {};
    if (::fstat(fd_of(native_), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t FileHandle::read_at(std::int64_t offset, void* dst, std::size_t n) {
    ssize_t r;
    do {
        r = ::pread(fd_of(native_), dst, n, offset);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool FileHandle::write_all_at(std::int64_t offset, const void* src, std::size_t n) {
    const auto* data = static_cast<const char*>(src);
    while (n > 0) {
        ssize_t w = ::pwrite(fd_of(native_), data, n, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        offset += w;
    }
    return true;
}

bool FileHandle::flush_to_disk() { return ::fsync(fd_of(native_)) == 0; }

FileHandle::Lock FileHandle::try_lock() {
    int r;
    do {
        r = ::flock(fd_of(native_), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Lock::taken;
    return errno == EWOULDBLOCK ? Lock::held_by_another : Lock::failed;
}

bool FileHandle::close() {
    if (!open_) return true;
    open_ = false;
    return ::close(fd_of(native_)) == 0;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    if (path == "-") return read_all(STDIN_FILENO);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto bytes = read_all(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return bytes;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool write_stream(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::int64_t read_stream(int fd, char* dst, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, dst, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace objfile
