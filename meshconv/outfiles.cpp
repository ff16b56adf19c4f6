#include "meshconv/outfiles.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace meshconv {

namespace {

constexpr const char* temp_name_pattern = ".meshconv-XXXXXX";

// The mode that a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int make_temp(std::string& path) {
    int fd;
    do {
        fd = ::mkostemp(path.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The plain way: read a block at `offset`, write it.
CopyResult copy_by_blocks(int dst, int src, std::int64_t offset, std::int64_t length) {
    std::vector<char> block(256 * 1024);
    while (length > 0) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(length, std::int64_t(block.size())));
        ssize_t r = ::pread(src, block.data(), want, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return CopyResult::read_failed;
        if (!write_all(dst, block.data(), static_cast<std::size_t>(r))) return CopyResult::write_failed;
        offset += r;
        length -= r;
    }
    return CopyResult::done;
}

}  // namespace

std::string directory_part(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string output_name(const std::string& object_path) {
    std::string dir = directory_part(object_path);
    std::string name = object_path.substr(dir.size());
    auto dot = name.find('.');
    if (dot == std::string::npos) return dir + "OBJECT.3DV";
    return dir + name.substr(0, dot) + ".3DV";
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    std::string temp_path = directory_part(path) + temp_name_pattern;
    int fd = make_temp(temp_path);
    if (fd < 0) return nullptr;
    if (::fchmod(fd, new_file_mode()) != 0) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        return nullptr;
    }
    return std::unique_ptr<PendingFile>(new PendingFile(fd, std::move(temp_path), path));
}

PendingFile::PendingFile(int fd, std::string temp_path, std::string path)
    : fd_(fd), temp_path_(std::move(temp_path)), path_(std::move(path)) {}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!published_) ::unlink(temp_path_.c_str());
}

bool PendingFile::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool PendingFile::publish() {
    published_ = ::rename(temp_path_.c_str(), path_.c_str()) == 0;
    return published_;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::string& dir) {
    std::string where = dir.empty() ? std::string(".") : dir;
    int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No unnamed files on this file system: a unique name, removed at once.
        std::string temp_path = dir + temp_name_pattern;
        fd = make_temp(temp_path);
        if (fd < 0) return nullptr;
        ::unlink(temp_path.c_str());
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
}

ScratchFile::~ScratchFile() { ::close(fd_); }

CopyResult append_file(int dst, int src, std::int64_t length) {
    constexpr std::int64_t max_step = std::int64_t{1} << 30;
    loff_t offset = 0;
    while (length > 0) {
        auto step = static_cast<std::size_t>(std::min(length, max_step));
        ssize_t n = ::copy_file_range(src, &offset, dst, nullptr, step, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not possible here, or short: the plain way tells why
        length -= n;
    }
    if (length == 0) return CopyResult::done;
    return copy_by_blocks(dst, src, offset, length);
}

}  // namespace meshconv
