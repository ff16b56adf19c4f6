#include "objfile/file_access.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/input_stream.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace objfile {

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
    end_by_signal(signal_number);
}

// The files whose writing out to the disk starts while they are written:
// the new files that will be flushed before they take their names. Each
// run of bytes written one after the other (several threads may each fill
// a part of the file) is handed to the system's writeback once it is long
// enough, so that the flush at the end has little left; scattered small
// writes are left to that flush.
class EarlyWriteback {
public:
    void watch(int fd) {
        for (File& file : files_) {
            int none = -1;
            if (file.fd.compare_exchange_strong(none, fd)) return;
        }
    }
    void forget(int fd) {
        if (File* file = find(fd)) {
            std::lock_guard lock(file->mutex);
            file->runs = {};
            file->fd = -1;
        }
    }
    // `n` bytes have been written at `offset` of `fd`.
    void written(int fd, std::int64_t offset, std::size_t n) {
        File* file = find(fd);
        if (file == nullptr || n == 0) return;
        std::lock_guard lock(file->mutex);
        Run& run = file->run_ending_at(offset);
        if (run.end != offset) {
            if (run.end - run.start >= worth_starting) start_writeback(fd, run.start, run.end);
            run.start = offset;
        }
        run.end = offset + static_cast<std::int64_t>(n);
        run.used = ++file->clock;
        if (run.end - run.start >= run_length) {
            start_writeback(fd, run.start, run.end);
            run.start = run.end;
        }
    }
    // Whether `fd` is watched; cheap enough for every write.
    bool watches(int fd) { return find(fd) != nullptr; }

private:
    static constexpr std::int64_t run_length = 2 << 20;
    static constexpr std::int64_t worth_starting = 512 << 10;
    struct Run {
        std::int64_t start = 0;
        std::int64_t end = -1;
        std::uint64_t used = 0;
    };
    struct File {
        std::atomic<int> fd = -1;
        std::mutex mutex;
        std::array<Run, 16> runs;
        std::uint64_t clock = 0;
        // The run that a write at `offset` continues, else the one used
        // least lately.
        Run& run_ending_at(std::int64_t offset) {
            Run* oldest = &runs[0];
            for (Run& run : runs) {
                if (run.end == offset) return run;
                if (run.used < oldest->used) oldest = &run;
            }
            return *oldest;
        }
    };

    File* find(int fd) {
        if (fd < 0) return nullptr;
        for (File& file : files_)
            if (file.fd.load(std::memory_order_relaxed) == fd) return &file;
        return nullptr;
    }
    // Starts writing out the whole pages of [start, end) without waiting for
    // them; the page the run ends in may still change.
    static void start_writeback(int fd, std::int64_t start, std::int64_t end) {
#ifdef SYNC_FILE_RANGE_WRITE
        constexpr std::int64_t page = 4096;
        std::int64_t first = (start + page - 1) / page * page;
        std::int64_t last = end / page * page;
        if (last > first) (void)::sync_file_range(fd, first, last - first, SYNC_FILE_RANGE_WRITE);
#else
        (void)fd, (void)start, (void)end;
#endif
    }

    std::array<File, 8> files_;
};
EarlyWriteback early_writeback;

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
    std::string dir = path.substr(0, file_name_start(path));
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

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

// Closes `fd` and gives null with errno set to `error`.
std::nullptr_t refuse(int fd, int error) {
    ::close(fd);
    errno = error;
    return nullptr;
}

// The directory where files for streams are built: $TMPDIR, else /tmp.
std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" : std::string("/tmp/");
}

// The permission bits of the regular file that has the name `path` itself
// (not through a link), which a file that replaces it keeps; -1 for none.
int kept_mode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// True when following the links of `path` passes a name of an open file:
// an entry of /proc/PID/fd, where /dev/stdout and /dev/fd/N lead.
bool names_an_open_file(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::string dir = at.substr(0, file_name_start(at));
        struct statfs where {};
        if (::statfs(dir.empty() ? "." : dir.c_str(), &where) == 0 && where.f_type == PROC_SUPER_MAGIC) return true;
        std::array<char, PATH_MAX> target;
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        std::string next(target.data(), static_cast<std::size_t>(n));
        at = next.front() == '/' ? next : dir + next;
    }
    return false;
}

// Copies the file `from` from its start into the stream `to`, in order.
bool copy_in_order(int from, int to) {
    std::vector<char> block(1 << 20);
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_stream(to, block.data(), static_cast<std::size_t>(n))) return false;
        at += n;
    }
}

// Opens the stream that `path` leads to for writing; -1 when it cannot, or
// is no longer a stream. A regular file reached through a name of an open
// file is written at its end, as the shell's `>>` and `>` leave it.
int open_stream(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && kind_of(path) != FileKind::stream)) {
        ::close(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// What had a name before it is replaced: `link` a hard link to it beside
// the name (empty when nothing could be kept), `existed` whether anything
// had the name.
struct KeptName {
    std::string link;
    bool existed = false;
};

KeptName keep_by_hard_link(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::string dir = path.substr(0, file_name_start(path));
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string link = dir + temp_name_prefix + std::to_string(::getpid()) + "-old-" + std::to_string(attempt);
        // Not following a symbolic link: the link itself is kept.
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, link.c_str(), 0) == 0) return {link, true};
        if (errno != EEXIST) break;
    }
    return {std::string(), true};
}

}  // namespace

FileKind kind_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileKind::none;
    if (S_ISDIR(st.st_mode)) return FileKind::directory;
    if (S_ISSOCK(st.st_mode)) return FileKind::socket;
    if (S_ISREG(st.st_mode) && !names_an_open_file(path)) return FileKind::regular;
    return FileKind::stream;
}

std::optional<std::string> resolved_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_as_named(const std::string& path) {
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

std::unique_ptr<FileHandle> FileHandle::create_new(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FileHandle>(new FileHandle(fd));
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool flush_directory_of(const std::string& path) {
    std::string dir = path.substr(0, file_name_start(path));
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool flushed = ::fsync(fd) == 0;
    return ::close(fd) == 0 && flushed;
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
    return objfile::write_all_at(fd_of(native_), offset, src, n);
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

namespace {

// A read of a mapped file beyond the end that another program cut it to
// is a fault (SIGBUS) instead of a short read; the tool ends as when a
// read fails.
// Several threads may meet the cut at once: the first ends the process,
// the others wait for that.
std::atomic_flag cut_short_reported = ATOMIC_FLAG_INIT;

void end_on_file_cut_short(int) {
    if (cut_short_reported.test_and_set()) {
        for (;;) ::pause();
    }
    end_at_once("Couldn't read the 3do file: another program cut it short\n");
}

void handle_mapped_files_cut_short() {
    struct sigaction action {};
    action.sa_handler = end_on_file_cut_short;
    sigfillset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

std::unique_ptr<FileView> FileHandle::map(std::int64_t size) const {
    if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return nullptr;
    auto length = static_cast<std::size_t>(size);
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_of(native_), 0);
    if (at == MAP_FAILED) return nullptr;
    handle_mapped_files_cut_short();
    return std::unique_ptr<FileView>(new FileView(static_cast<const unsigned char*>(at), length));
}

FileView::~FileView() { ::munmap(const_cast<unsigned char*>(data_), size_); }

void FileView::release_pages() const { ::madvise(const_cast<unsigned char*>(data_), size_, MADV_DONTNEED); }

bool FileHandle::close() {
    if (!open_) return true;
    open_ = false;
    return ::close(fd_of(native_)) == 0;
}

void let_writes_beyond_the_size_limit_fail() { std::signal(SIGXFSZ, SIG_IGN); }

void share_one_heap_between_threads() {
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void return_free_heap_memory() {
#ifdef M_TRIM_THRESHOLD
    ::malloc_trim(0);
#endif
}

void guard_new_files() {
    handle_ending_signals(remove_temp_files_and_end, WhenIgnored::stays_ignored);
    let_writes_beyond_the_size_limit_fail();
}

std::unique_ptr<NewFile> NewFile::create(const std::string& path) { return create_for_name(path, false); }

std::unique_ptr<NewFile> NewFile::create_named(const std::string& path) { return create_for_name(path, true); }

std::unique_ptr<NewFile> NewFile::create_for_stream(int fd) {
    return make(temp_directory(), std::string(), Target::open_stream, fd, false);
}

std::unique_ptr<NewFile> NewFile::create_for_name(const std::string& path, bool named_only) {
    switch (kind_of(path)) {
    case FileKind::directory: errno = EISDIR; return nullptr;
    case FileKind::socket: errno = ENXIO; return nullptr;
    case FileKind::stream: return make(temp_directory(), path, Target::named_stream, -1, named_only);
    case FileKind::none:
    case FileKind::regular: break;
    }
    return make(path.substr(0, file_name_start(path)), path, Target::name, -1, named_only);
}

std::unique_ptr<NewFile> NewFile::make(const std::string& dir, const std::string& path, Target target,
                                       int stream_fd, bool named_only) {
    int kept = target == Target::name ? kept_mode(path) : -1;
    if (!named_only) {
        int fd = open_unnamed(dir);
        if (fd >= 0) {
            if (kept >= 0 && ::fchmod(fd, static_cast<mode_t>(kept)) != 0) return refuse(fd, errno);
            if (target == Target::name) early_writeback.watch(fd);
            return std::unique_ptr<NewFile>(new NewFile(fd, std::string(), -1, path, target, stream_fd));
        }
        if (!unnamed_files_unsupported(errno)) return nullptr;
    }
    std::string temp_path = dir + temp_name_prefix + "XXXXXX";
    EndingSignalsHeld held;
    int fd = make_temp(temp_path);
    if (fd < 0) return nullptr;
    int slot = remember_temp_name(temp_path);
    if (slot < 0 || ::fchmod(fd, kept >= 0 ? static_cast<mode_t>(kept) : new_file_mode()) != 0) {
        ::close(fd);
        ::unlink(temp_path.c_str());
        forget_temp_name(slot);
        return nullptr;
    }
    if (target == Target::name) early_writeback.watch(fd);
    return std::unique_ptr<NewFile>(new NewFile(fd, std::move(temp_path), slot, path, target, stream_fd));
}

NewFile::NewFile(int fd, std::string temp_path, int temp_slot, std::string path, Target target, int stream_fd)
    : fd_(fd), temp_path_(std::move(temp_path)), temp_slot_(temp_slot), path_(std::move(path)), target_(target),
      stream_fd_(stream_fd) {}

NewFile::~NewFile() {
    EndingSignalsHeld held;
    early_writeback.forget(fd_);
    if (fd_ >= 0) ::close(fd_);
    if (!published_ && named()) ::unlink(temp_path_.c_str());
    forget_temp_name(temp_slot_);
}

void NewFile::reserve(std::int64_t length) {
    if (length > 0) (void)::fallocate(fd_, 0, 0, length);
}

bool NewFile::close() {
    // A file for a stream is only copied: it stays open for `publish`, and
    // nothing of it needs to reach the disk.
    if (copies_into_stream()) return true;
    early_writeback.forget(fd_);
    bool flushed = ::fsync(fd_) == 0;
    // The unnamed file stays open: `publish` links it by its descriptor.
    if (!named()) return flushed;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && flushed;
}

// A file open elsewhere may be replaced: `replaced` stays open.
bool NewFile::publish(FileHandle*) {
    if (copies_into_stream()) return published_ = copy_into_stream();
    EndingSignalsHeld held;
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

// The ending signals are not held here: a FIFO without a reader keeps the
// open waiting, and Ctrl-C must still end the tool.
bool NewFile::copy_into_stream() {
    int to = target_ == Target::open_stream ? stream_fd_ : open_stream(path_);
    bool copied = to >= 0 && copy_in_order(fd_, to);
    if (target_ == Target::named_stream && to >= 0) copied = ::close(to) == 0 && copied;
    EndingSignalsHeld held;
    ::close(fd_);
    fd_ = -1;
    if (named()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
    forget_temp_name(temp_slot_);
    temp_slot_ = -1;
    return copied;
}

NewFile* NewFile::publish_together(NewFile& first, NewFile& second) {
    EndingSignalsHeld held;
    if (first.copies_into_stream()) return !first.publish() ? &first : !second.publish() ? &second : nullptr;
    KeptName old = keep_by_hard_link(first.path_);
    NewFile* failed = nullptr;
    if (!first.publish()) {
        failed = &first;
    } else if (!second.publish()) {
        failed = &second;
        if (!old.existed) ::unlink(first.path_.c_str());
        else if (!old.link.empty() && ::rename(old.link.c_str(), first.path_.c_str()) == 0) old.link.clear();
    }
    if (!old.link.empty()) ::unlink(old.link.c_str());
    return failed;
}

bool write_all_at(int fd, std::int64_t offset, const void* src, std::size_t n) {
    if (!write_scratch_at(fd, offset, src, n)) return false;
    early_writeback.written(fd, offset, n);
    return true;
}

bool write_scratch_at(int fd, std::int64_t offset, const void* src, std::size_t n) {
    const auto* data = static_cast<const char*>(src);
    std::int64_t at = offset;
    std::size_t left = n;
    while (left > 0) {
        ssize_t w = ::pwrite(fd, data, left, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        left -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

bool cut_file(int fd, std::int64_t length) {
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool may_grow_to(int fd, std::int64_t length) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(length) > limit.rlim_cur)
        return false;
    struct stat st {};
    struct statvfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatvfs(fd, &fs) != 0) return true;
    // What the file takes on the disk already counts against its growth.
    std::int64_t more = length - static_cast<std::int64_t>(st.st_blocks) * 512;
    return more <= 0 || static_cast<std::uint64_t>(more) <= std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

bool read_all_at(int fd, std::int64_t offset, void* dst, std::size_t n) {
    auto* data = static_cast<char*>(dst);
    while (n > 0) {
        ssize_t r = ::pread(fd, data, n, offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<std::size_t>(r);
        offset += r;
    }
    return true;
}

std::unique_ptr<InputStream> InputStream::open(const std::string& path) {
    if (path == "-") return std::unique_ptr<InputStream>(new InputStream(STDIN_FILENO, false));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<InputStream>(new InputStream(fd, true));
}

InputStream::~InputStream() {
    if (owned_) ::close(static_cast<int>(native_));
}

std::int64_t InputStream::read(char* dst, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(static_cast<int>(native_), dst, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

std::int64_t InputStream::skip(std::int64_t n) {
    int fd = static_cast<int>(native_);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    std::int64_t passed = std::max<std::int64_t>(0, std::min<std::int64_t>(n, st.st_size - at));
    if (::lseek(fd, static_cast<off_t>(passed), SEEK_CUR) < 0) return -1;
    return passed;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

namespace {

// Tells the early writeback that the `n` bytes just written to `fd` at its
// position went to the file.
void written_to_stream(int fd, std::size_t n) {
    if (!early_writeback.watches(fd)) return;
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(n)) early_writeback.written(fd, end - static_cast<off_t>(n), n);
}

bool write_all_to_stream(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool write_stream(int fd, const char* data, std::size_t n) {
    if (!write_all_to_stream(fd, data, n)) return false;
    written_to_stream(fd, n);
    return true;
}

bool write_stream(int fd, std::span<const std::string_view> texts) {
    std::size_t total = 0;
    for (std::string_view text : texts) total += text.size();
    std::array<iovec, 64> pieces;
    while (!texts.empty()) {
        std::size_t count = std::min(texts.size(), pieces.size());
        std::size_t asked = 0;
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {const_cast<char*>(texts[i].data()), texts[i].size()};
            asked += texts[i].size();
        }
        ssize_t w = asked == 0 ? 0 : ::writev(fd, pieces.data(), static_cast<int>(count));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 || (w == 0 && asked > 0)) return false;
        // After a short write, the rest of the text it stopped in on its own.
        auto written = static_cast<std::size_t>(w);
        while (!texts.empty() && written >= texts.front().size()) {
            written -= texts.front().size();
            texts = texts.subspan(1);
        }
        if (written > 0) {
            if (!write_all_to_stream(fd, texts.front().data() + written, texts.front().size() - written))
                return false;
            texts = texts.subspan(1);
        }
    }
    written_to_stream(fd, total);
    return true;
}

std::int64_t read_stream(int fd, char* dst, std::size_t n) {
    ssize_t r;
    do {
        r = ::read(fd, dst, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool stream_is_terminal(int fd) { return ::isatty(fd) == 1; }

bool write_met_closed_pipe() { return errno == EPIPE; }

ClosedPipe end_for_closed_pipe() {
    // The signal is blocked in worker threads, where the write may have
    // failed; here it takes its default action and ends the process.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        std::raise(SIGPIPE);
    }
    return ClosedPipe::write_error;
}

}  // namespace objfile
