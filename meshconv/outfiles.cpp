#include "meshconv/outfiles.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objfile/fatal.hpp"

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

void PendingFile::reserve(std::int64_t length) {
    if (length > 0) (void)::fallocate(fd_, 0, 0, length);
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

bool write_all_at(int fd, std::int64_t offset, std::string_view text) {
    const char* data = text.data();
    std::size_t n = text.size();
    while (n > 0) {
        ssize_t w = ::pwrite(fd, data, n, offset);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        offset += w;
    }
    return true;
}

bool RegionSink::write(const char* data, std::size_t n) {
    if (static_cast<std::int64_t>(n) > end_ - next_) objfile::fatalexit(overflow_error_);
    if (!write_all_at(fd_, next_, std::string_view(data, n))) return false;
    next_ += static_cast<std::int64_t>(n);
    return true;
}

}  // namespace meshconv
