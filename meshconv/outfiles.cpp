#include "meshconv/outfiles.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"

namespace meshconv {

namespace {

constexpr const char* temp_name_prefix = ".meshconv-";

// The mode that a newly created file gets: 0666 less the umask.
mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporary names of this process's pending files, kept where a signal
// handler can reach them: it removes each one before the tool ends. A slot
// is filled and emptied with the ending signals held.
struct TempNames {
    static constexpr std::size_t slots = 8;
    std::array<std::array<char, PATH_MAX>, slots> paths{};
    std::array<volatile std::sig_atomic_t, slots> used{};
};
TempNames temp_names;

// The slot that now holds `path`; -1 when none is free.
int remember_temp_name(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < TempNames::slots; ++i) {
        if (temp_names.used[i]) continue;
        path.copy(temp_names.paths[i].data(), path.size());
        temp_names.paths[i][path.size()] = '\0';
        temp_names.used[i] = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forget_temp_name(int slot) {
    if (slot >= 0) temp_names.used[static_cast<std::size_t>(slot)] = 0;
}

extern "C" void remove_temp_files_and_end(int signal_number) {
    for (std::size_t i = 0; i < TempNames::slots; ++i)
        if (temp_names.used[i]) ::unlink(temp_names.paths[i].data());
    objfile::end_by_signal(signal_number);
}

int make_temp(std::string& path) {
    int fd;
    do {
        fd = ::mkostemp(path.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

#ifdef O_TMPFILE

// A file without a name in the directory `dir` ("" for the working
// directory), with the mode a new file gets; -1 with errno set on failure.
// No signal, crash or power cut can leave it behind.
int open_unnamed(const std::string& dir) {
    int fd;
    do {
        fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The answers of a system or file system that cannot make unnamed files.
bool unnamed_files_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

#else

int open_unnamed(const std::string&) {
    errno = ENOSYS;
    return -1;
}

bool unnamed_files_unsupported(int) { return true; }

#endif

// Gives the unnamed file open as `fd` the name `path`; fails with EEXIST,
// changing nothing, when the name is taken. By its /proc entry, which needs
// no privilege; by the descriptor itself where /proc is missing.
bool link_unnamed(int fd, const std::string& path) {
    std::string entry = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// The unnamed file under `path` at once: linked under a name of its own
// beside it, then renamed over whatever holds the name (a file, a symbolic
// link), so that the name never leads to nothing or to a partial file.
bool link_unnamed_over(int fd, const std::string& path) {
    if (link_unnamed(fd, path)) return true;
    if (errno != EEXIST) return false;
    std::string dir = directory_part(path);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string temp = dir + temp_name_prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (!link_unnamed(fd, temp)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(temp.c_str(), path.c_str()) == 0) return true;
        ::unlink(temp.c_str());
        return false;
    }
    return false;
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

void guard_pending_files() {
    objfile::handle_ending_signals(remove_temp_files_and_end, objfile::WhenIgnored::stays_ignored);
    std::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    int fd = open_unnamed(directory_part(path));
    if (fd >= 0) return std::unique_ptr<PendingFile>(new PendingFile(fd, std::string(), -1, path));
    if (!unnamed_files_unsupported(errno)) return nullptr;
    return create_named(path);
}

std::unique_ptr<PendingFile> PendingFile::create_named(const std::string& path) {
    std::string temp_path = directory_part(path) + temp_name_prefix + "XXXXXX";
    objfile::EndingSignalsHeld held;
    int fd = make_temp(temp_path);
    if (fd < 0) return nullptr;
    int slot = remember_temp_name(temp_path);
    if (slot < 0 || ::fchmod(fd, new_file_mode()) != 0) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        forget_temp_name(slot);
        return nullptr;
    }
    return std::unique_ptr<PendingFile>(new PendingFile(fd, std::move(temp_path), slot, path));
}

PendingFile::PendingFile(int fd, std::string temp_path, int temp_slot, std::string path)
    : fd_(fd), temp_path_(std::move(temp_path)), temp_slot_(temp_slot), path_(std::move(path)) {}

PendingFile::~PendingFile() {
    objfile::EndingSignalsHeld held;
    if (fd_ >= 0) ::close(fd_);
    if (!published_ && named()) ::unlink(temp_path_.c_str());
    forget_temp_name(temp_slot_);
}

void PendingFile::reserve(std::int64_t length) {
    if (length > 0) (void)::fallocate(fd_, 0, 0, length);
}

bool PendingFile::close() {
    bool flushed = ::fsync(fd_) == 0;
    // The unnamed file stays open: `publish` links it by its descriptor.
    if (!named()) return flushed;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && flushed;
}

bool PendingFile::publish() {
    objfile::EndingSignalsHeld held;
    if (named()) {
        published_ = ::rename(temp_path_.c_str(), path_.c_str()) == 0;
    } else {
        published_ = link_unnamed_over(fd_, path_);
        ::close(fd_);
        fd_ = -1;
    }
    if (published_) {
        forget_temp_name(temp_slot_);
        temp_slot_ = -1;
    }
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
