/*
 * Gives the program its file access on Win32: paths arrive as UTF-8 and become UTF-16 at the
 * system calls, and positional reads and writes carry their offset in an OVERLAPPED instead of
 * relying on the file pointer. A new file is created under a temporary name, filled through its
 * descriptor, closed (which flushes it), then published by a rename onto its target or by a copy
 * into a device, pipe or open descriptor. Meanwhile its name stands in a process-wide table, from
 * which the handler of the ending signals deletes it. A NewFile destroyed unpublished removes its
 * temporary file itself.
 */
#include "objfile/file_access.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/input_stream.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <random>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

namespace objfile {

namespace {

// The lock covers one byte at the far end of the 64-bit range, where no
// file reaches, so that it keeps out a second editor and no reader.
constexpr DWORD lock_offset_low = 0xFFFFFFFE;
// Both halves give 0x7FFFFFFFFFFFFFFE, one below the largest signed 64-bit offset, so the end of
// the locked byte still fits a signed offset.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// The first call only measures, the second fills a string of exactly that length. As the byte
// count is passed instead of -1, no NUL is counted or written. Empty text must return early,
// because the API treats a length of 0 as an error.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// Must run straight after the failed call: a CloseHandle or any other API call in between may
// replace the last error. Codes without a case of their own become EIO.
void set_errno_from_last_error() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EBUSY; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

// The file index comes in two 32-bit halves: high 1 and low 2 give 0x100000002. An index is unique
// only within its volume, so the serial number belongs to the identity.
std::optional<FileIdentity> identity_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Splits the offset into the two halves that Win32 wants: 0x100000010 becomes Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return where;
}

// Chunks of at most 1 GiB: ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Shared by the temporary names of new files and the hard links that keep a replaced file.
constexpr const wchar_t* temp_name_prefix = L".meshconv-";
constexpr int temp_name_attempts = 100;

// A short write moves the data, the count and the offset on together, and the loop goes on from
// there: 2.5 GiB go out as 1, 1 and 0.5 GiB. A write of 0 bytes counts as a failure, as the loop
// would otherwise never end.
bool write_all_at_handle(HANDLE h, std::int64_t offset, const void* src, std::size_t n) {
    const auto* data = static_cast<const char*>(src);
    while (n > 0) {
        OVERLAPPED where = at_offset(offset);
        DWORD put = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(std::min(n, max_transfer)), &put, &where) || put == 0)
            return false;
        data += put;
        n -= put;
        offset += put;
    }
    return true;
}

// The descriptor keeps owning the handle, so the result must not be passed to CloseHandle.
HANDLE os_handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Six digits of 36 kinds give about 2.2 billion names. Nothing here checks that a name is free:
// `NewFile::make` finds that out by creating the file.
std::wstring temp_name(std::mt19937_64& random) {
    static constexpr wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring name = temp_name_prefix;
    for (int i = 0; i < 6; ++i) name += digits[random() % 36];
    return name;
}

// The temporary names of this process's new files, where the handler of
// the ending signals finds them and removes them before the tool ends.
struct TempNames {
    // The limit on new files that exist at one time: with all slots taken, `NewFile::make` fails.
    static constexpr std::size_t slots = 8;
    // Fixed buffers, so that the signal handler can read them without allocating. Each holds 1040
    // characters, which leaves 1039 for a path and one for its NUL.
    std::array<std::array<wchar_t, MAX_PATH * 4>, slots> paths{};
    std::array<std::atomic<bool>, slots> used{};
};
TempNames temp_names;

// Returns the slot, which the caller hands back to `forget_temp_name`, or -1 when the path is too
// long or no slot is free.
int remember_temp_name(const std::wstring& path) {
    if (path.size() >= temp_names.paths[0].size()) return -1;
    for (std::size_t i = 0; i < TempNames::slots; ++i) {
        if (temp_names.used[i]) continue;
        path.copy(temp_names.paths[i].data(), path.size());
        temp_names.paths[i][path.size()] = L'\0';
        // Set last: the handler looks only at slots in use, so it must not find one whose path is
        // half copied.
        temp_names.used[i] = true;
        return static_cast<int>(i);
    }
    return -1;
}

// Takes -1 as "no slot", so the destructor of a NewFile may call it after publishing has already
// given the slot up.
void forget_temp_name(int slot) {
    if (slot >= 0) temp_names.used[static_cast<std::size_t>(slot)] = false;
}

// Deletes the files while their descriptors are still open, which works because `NewFile::make`
// shares them for deleting. A name that has just been renamed away merely makes DeleteFileW fail,
// and the loop goes on.
extern "C" void remove_temp_files_and_end(int signal_number) {
    for (std::size_t i = 0; i < TempNames::slots; ++i)
        if (temp_names.used[i]) DeleteFileW(temp_names.paths[i].data());
    end_by_signal(signal_number);
}

// A handle of whatever `path` leads to, for asking about it only. The
// console (CON) opens only for reading or writing: it is asked for writing.
HANDLE open_for_questions(const std::string& path) {
    std::wstring name = wide(path);
    for (DWORD access : {DWORD{0}, DWORD{GENERIC_WRITE}}) {
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
        HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
    }
    return INVALID_HANDLE_VALUE;
}

// The directory where files for streams are built, with its separator.
std::string temp_directory() {
    std::array<wchar_t, MAX_PATH + 1> dir{};
    DWORD n = GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    // On success n leaves out the NUL and is below the buffer size; a larger n is the size that
    // would be needed. The empty string returned on failure makes `NewFile::make` build its file
    // in the working directory.
    if (n == 0 || n >= dir.size()) return std::string();
    return utf8(std::wstring_view(dir.data(), n));
}

// Copies the file `from` from its start into the stream `to`, in order.
bool copy_in_order(int from, int to) {
    std::vector<char> block(1 << 20);
    HANDLE h = os_handle(from);
    // Reading at explicit offsets starts at byte 0 wherever earlier writes have left the file
    // pointer.
    for (std::int64_t at = 0;;) {
        OVERLAPPED where = at_offset(at);
        DWORD got = 0;
        // With an OVERLAPPED, a read at the end of the file fails with ERROR_HANDLE_EOF instead of
        // succeeding with 0 bytes, so that error is the normal end of the copy.
        if (!ReadFile(h, block.data(), static_cast<DWORD>(block.size()), &got, &where))
            return GetLastError() == ERROR_HANDLE_EOF;
        if (got == 0) return true;
        if (!write_stream(to, block.data(), got)) return false;
        at += got;
    }
}

// Opens the device or pipe that `path` leads to for writing; -1 when it
// cannot, or is no longer one.
int open_stream(const std::string& path) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // The path was judged when the NewFile was created and may lead elsewhere by now.
    // OPEN_EXISTING truncates nothing, so a disk file met here keeps its content.
    if (GetFileType(h) == FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    // On success the descriptor owns the handle and `_close` ends both; on failure the handle is
    // still ours to close.
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

// What had a name before it is replaced: `link` a hard link to it beside
// the name (empty when nothing could be kept), `existed` whether anything
// had the name.
struct KeptName {
    std::wstring link;
    bool existed = false;
};

// A hard link keeps the old content reachable after its name is replaced, without copying it. In
// process 4242 the first link tried is ".meshconv-4242-old-0" in the directory of `path`. A file
// that exists but cannot be linked gives an empty `link` with `existed` true, which
// `publish_together` treats differently from no file at all.
KeptName keep_by_hard_link(const std::string& path) {
    std::wstring name = wide(path);
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    std::wstring dir = wide(path.substr(0, file_name_start(path)));
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::wstring link = dir + temp_name_prefix + std::to_wstring(GetCurrentProcessId()) + L"-old-" +
                            std::to_wstring(attempt);
        if (CreateHardLinkW(link.c_str(), name.c_str(), nullptr)) return {link, true};
        // Only a taken name is worth another number. Other errors, such as a file system without
        // hard links, would come back on all 1000 attempts.
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return {std::wstring(), true};
}

}  // namespace

// `none` means that the path could not be opened even for questions. Directories and regular files
// are both of disk type, so the attributes have to tell them apart.
FileKind kind_of(const std::string& path) {
    HANDLE h = open_for_questions(path);
    if (h == INVALID_HANDLE_VALUE) return FileKind::none;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK) return FileKind::stream;
    return is_directory(path) ? FileKind::directory : FileKind::regular;
}

std::optional<std::string> resolved_path(const std::string& path) {
    HANDLE h = open_for_questions(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring name(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= name.size()) return std::nullopt;
    name.resize(n);
    return utf8(name);
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    // No access asked for: the identity of a file that is open elsewhere,
    // or that we may not read, can still be had.
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = identity_of_handle(h);
    CloseHandle(h);
    return id;
}

bool is_directory(const std::string& path) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a missing path would
    // pass as a directory without the first test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Compares with the spelling stored on the disk: FindFirstFileW ignores case, so "part.3do" finds
// PART.3DO, but the comparison then returns false. Names with * or ? are refused because the
// search would take them as patterns.
bool exists_as_named(const std::string& path) {
    std::wstring name = wide(path.substr(file_name_start(path)));
    if (name.empty() || name.find_first_of(L"*?") != std::wstring::npos) return false;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(wide(path).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return name == found.cFileName;
}

// Gives bare names in the order the file system delivers them. A directory that cannot be searched
// gives an empty list, just like an empty one.
std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    std::wstring pattern = dir.empty() ? std::wstring(L".\\") : wide(dir);
    // A backslash is added only where a name would otherwise run into the star: "models" becomes
    // "models\*", while "models\" needs only the star. "C:" becomes "C:*", the working directory
    // of drive C, where a backslash would mean the root.
    if (file_name_start(dir) != dir.size()) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

// Index of the first character after the directory part: 4 for "a/b\c.3do", 3 for "C:\x", 2 for
// "C:x", 0 for "x". A path that ends in a separator gives its full length, an empty name.
std::size_t file_name_start(std::string_view path) {
    auto separator = path.find_last_of("/\\");
    std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
    // "C:name" is name in the working directory of drive C.
    if (start == 0 && path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        start = 2;
    return start;
}

// Returns nullptr with errno set on failure. The sharing flags let others read, write, rename or
// delete the file while it is open here.
std::unique_ptr<FileHandle> FileHandle::open_existing(const std::string& path, Access access) {
    DWORD rights = GENERIC_READ | (access == Access::read_write ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(wide(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return nullptr;
    }
    // The flag for backup semantics lets a directory open as well, so directories are turned away
    // here together with devices and pipes.
    if (GetFileType(h) != FILE_TYPE_DISK || is_directory(path)) {
        CloseHandle(h);
        errno = EINVAL;
        return nullptr;
    }
    return std::unique_ptr<FileHandle>(new FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

std::unique_ptr<FileHandle> FileHandle::create_new(const std::string& path) {
    // CREATE_NEW fails when the name is taken, so an existing file is not truncated and the caller
    // sees EEXIST.
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return nullptr;
    }
    return std::unique_ptr<FileHandle>(new FileHandle(reinterpret_cast<std::intptr_t>(h)));
}

bool remove_file(const std::string& path) {
    if (DeleteFileW(wide(path).c_str())) return true;
    set_errno_from_last_error();
    return false;
}

// NTFS keeps its names in its own log: a created or removed name needs no
// flush of its directory.
bool flush_directory_of(const std::string&) { return true; }

FileHandle::~FileHandle() { close(); }

std::int64_t FileHandle::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(native_), &size)) return -1;
    return size.QuadPart;
}

std::optional<FileIdentity> FileHandle::identity() const { return identity_of_handle(handle_of(native_)); }

// Makes one ReadFile call, so it may return fewer than n bytes, and at most 1 GiB. 0 means the
// offset is at or past the end, -1 an error. `read_all_at` is the one that loops.
std::int64_t FileHandle::read_at(std::int64_t offset, void* dst, std::size_t n) {
    OVERLAPPED where = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(handle_of(native_), dst, static_cast<DWORD>(std::min(n, max_transfer)), &got, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool FileHandle::write_all_at(std::int64_t offset, const void* src, std::size_t n) {
    return write_all_at_handle(handle_of(native_), offset, src, n);
}

bool FileHandle::flush_to_disk() { return FlushFileBuffers(handle_of(native_)) != 0; }

std::unique_ptr<FileView> FileHandle::map(std::int64_t size) const {
    // An empty file cannot be mapped. The second test matters where std::size_t has 32 bits and a
    // larger size would be cut short.
    if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return nullptr;
    // The zeros make the mapping as long as the file is now. A view that reaches beyond it fails,
    // and the caller gets nullptr.
    HANDLE mapping = CreateFileMappingW(handle_of(native_), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return nullptr;
    void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    CloseHandle(mapping);  // the view keeps the mapping as long as it needs it
    if (at == nullptr) return nullptr;
    return std::unique_ptr<FileView>(new FileView(static_cast<const unsigned char*>(at), static_cast<std::size_t>(size)));
}

FileView::~FileView() { UnmapViewOfFile(data_); }

// Unlocking pages that are not locked takes them out of the working set.
void FileView::release_pages() const { VirtualUnlock(const_cast<unsigned char*>(data_), size_); }

// Does not wait. The lock belongs to this handle: a second handle is refused even within the same
// process, and closing this one gives the lock up.
FileHandle::Lock FileHandle::try_lock() {
    OVERLAPPED where{};
    where.Offset = lock_offset_low;
    where.OffsetHigh = lock_offset_high;
    if (LockFileEx(handle_of(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return Lock::taken;
    if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return Lock::held_by_another;
    set_errno_from_last_error();
    return Lock::failed;
}

bool FileHandle::close() {
    if (!open_) return true;
    // Cleared before closing, so that the destructor does not close the handle again after
    // `publish` has: Windows may have given the same value to another object by then.
    open_ = false;
    return CloseHandle(handle_of(native_)) != 0;
}

// Windows has no file-size limit that kills a program.
void let_writes_beyond_the_size_limit_fail() {}

// The process has one heap for all its threads.
void share_one_heap_between_threads() {}

void return_free_heap_memory() { _heapmin(); }

void guard_new_files() { handle_ending_signals(remove_temp_files_and_end, WhenIgnored::stays_ignored); }

// Every new file has a temporary name here.
std::unique_ptr<NewFile> NewFile::create(const std::string& path) { return create_for_name(path, true); }

std::unique_ptr<NewFile> NewFile::create_named(const std::string& path) { return create_for_name(path, true); }

// `fd` remains the caller's: `copy_into_stream` writes to it but does not close it.
std::unique_ptr<NewFile> NewFile::create_for_stream(int fd) {
    return make(temp_directory(), std::string(), Target::open_stream, fd, true);
}

// For a file the temporary one is made in the target's own directory, as the rename in `publish`
// cannot cross volumes: "out/a.3do" is built as "out/.meshconv-" plus six digits. A device or pipe
// has no such place, so its data gathers in the temporary directory.
std::unique_ptr<NewFile> NewFile::create_for_name(const std::string& path, bool named_only) {
    switch (kind_of(path)) {
    case FileKind::directory:
    case FileKind::socket: return nullptr;
    case FileKind::stream: return make(temp_directory(), path, Target::named_stream, -1, named_only);
    case FileKind::none:
    case FileKind::regular: break;
    }
    return make(path.substr(0, file_name_start(path)), path, Target::name, -1, named_only);
}

std::unique_ptr<NewFile> NewFile::make(const std::string& dir_utf8, const std::string& path, Target target,
                                       int stream_fd, bool) {
    std::wstring dir = wide(dir_utf8);
    std::random_device seed;
    std::mt19937_64 random((std::uint64_t{seed()} << 32) ^ seed() ^ GetCurrentProcessId());
    for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
        std::wstring temp = dir + temp_name(random);
        // Shared for deleting only: the handler of the ending signals may
        // have to remove it while it is open.
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // CREATE_NEW has met a file of that name, so another name is drawn. Any other error
            // would hit the next name as well and ends the search.
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            set_errno_from_last_error();
            return nullptr;
        }
        // From here on the descriptor owns the handle: later failures use `_close`, and only a
        // failure of this call itself needs CloseHandle.
        int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(temp.c_str());
            return nullptr;
        }
        // Entered only once the file exists, so that the handler cannot delete a stranger's file
        // that happened to have the name drawn.
        int slot = remember_temp_name(temp);
        // Without a slot the handler could not find the file, so it is given up at once.
        if (slot < 0) {
            _close(fd);
            DeleteFileW(temp.c_str());
            return nullptr;
        }
        return std::unique_ptr<NewFile>(new NewFile(fd, utf8(temp), slot, path, target, stream_fd));
    }
    errno = EEXIST;
    return nullptr;
}

NewFile::NewFile(int fd, std::string temp_path, int temp_slot, std::string path, Target target, int stream_fd)
    : fd_(fd), temp_path_(std::move(temp_path)), temp_slot_(temp_slot), path_(std::move(path)), target_(target),
      stream_fd_(stream_fd) {}

// The file is closed first, since the name of an open file can outlast its deletion. The slot is
// given up last, so a signal in between still finds the name.
NewFile::~NewFile() {
    if (fd_ >= 0) _close(fd_);
    if (!published_ && named()) DeleteFileW(wide(temp_path_).c_str());
    forget_temp_name(temp_slot_);
}

// Asks for disk space without moving the end of the file. Call it before writing: an allocation
// smaller than the file's length would cut the file. A failure is ignored, since writes allocate
// space as they go.
void NewFile::reserve(std::int64_t length) {
    if (length <= 0) return;
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = length;
    (void)SetFileInformationByHandle(os_handle(fd_), FileAllocationInfo, &room, sizeof room);
}

bool NewFile::close() {
    // A file for a stream is only copied: it stays open for `publish`, and
    // nothing of it needs to reach the disk.
    if (copies_into_stream()) return true;
    bool flushed = FlushFileBuffers(os_handle(fd_)) != 0;
    int fd = fd_;
    // Cleared before `_close`, so that the destructor does not close the descriptor a second time
    // if this fails.
    fd_ = -1;
    // `_close` stands first in the condition, so it runs even when the flush has failed.
    return _close(fd) == 0 && flushed;
}

// For a file, call `close` first, which puts the content on the disk before the name leads to it.
// `replaced` is our own handle on the old file: left open it can block the replacement, and
// closing it also ends its lock.
bool NewFile::publish(FileHandle* replaced) {
    if (copies_into_stream()) return published_ = copy_into_stream();
    if (replaced) replaced->close();
    published_ = MoveFileExW(wide(temp_path_).c_str(), wide(path_).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (published_) {
        // Only after a successful rename. The temporary name is then free for anyone, and a slot
        // still in use would let the handler delete whatever takes it. After a failed rename the
        // destructor still needs path and slot.
        forget_temp_name(temp_slot_);
        temp_slot_ = -1;
    }
    return published_;
}

// Works once: whether or not the copy succeeds, the temporary file, its descriptor and its slot
// are gone afterwards.
bool NewFile::copy_into_stream() {
    int to = target_ == Target::open_stream ? stream_fd_ : open_stream(path_);
    bool copied = to >= 0 && copy_in_order(fd_, to);
    // Closes only a stream opened here. `_close` comes first so that it runs after a failed copy
    // too, and its own failure makes the whole copy fail.
    if (target_ == Target::named_stream && to >= 0) copied = _close(to) == 0 && copied;
    _close(fd_);
    fd_ = -1;
    DeleteFileW(wide(temp_path_).c_str());
    temp_path_.clear();
    forget_temp_name(temp_slot_);
    temp_slot_ = -1;
    return copied;
}

// Returns the file that could not be published, or nullptr when both were. If the second fails,
// the first name is put back as far as `keep_by_hard_link` allows.
NewFile* NewFile::publish_together(NewFile& first, NewFile& second) {
    EndingSignalsHeld held;
    // What has gone into a stream cannot be taken back, so there is nothing to keep: the two go
    // out in order, and the second is not tried after a failure of the first.
    if (first.copies_into_stream()) return !first.publish() ? &first : !second.publish() ? &second : nullptr;
    KeptName old = keep_by_hard_link(first.path_);
    NewFile* failed = nullptr;
    if (!first.publish()) {
        failed = &first;
    } else if (!second.publish()) {
        failed = &second;
        // A name that was new is removed again; one that had a file gets it back by moving the
        // link over it. Where no link could be made, the new first file stays.
        if (!old.existed) DeleteFileW(wide(first.path_).c_str());
        else if (!old.link.empty() && MoveFileExW(old.link.c_str(), wide(first.path_).c_str(),
                                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            old.link.clear();
    }
    // After success the old content is no longer wanted. A link that was moved back has been
    // cleared above and is skipped.
    if (!old.link.empty()) DeleteFileW(old.link.c_str());
    return failed;
}

bool write_all_at(int fd, std::int64_t offset, const void* data, std::size_t n) {
    return write_all_at_handle(os_handle(fd), offset, data, n);
}

// Nothing is written out early on Windows: bytes kept a while are written
// as any others.
bool write_scratch_at(int fd, std::int64_t offset, const void* data, std::size_t n) {
    return write_all_at(fd, offset, data, n);
}

// Sets the end directly, without moving the file pointer. A length beyond the present end makes
// the file longer.
bool cut_file(int fd, std::int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(os_handle(fd), FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Says false only when the volume is known to lack the room; whenever a question to the system
// fails, the answer is true and the write itself has to show.
bool may_grow_to(int fd, std::int64_t length) {
    HANDLE h = os_handle(fd);
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) return true;
    // Counts from the space allocated, not from the file's length, so that room taken by `reserve`
    // is not asked for twice. With 4096 bytes allocated, a length of 10000 needs 5904 more.
    std::int64_t more = length - info.AllocationSize.QuadPart;
    if (more <= 0) return true;
    std::wstring path(MAX_PATH, L'\0');
    // When the buffer is too small, n is the size needed, so the path is enlarged and asked for
    // again. On success n leaves out the NUL and is below the size.
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return true;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(n + 1);
    }
    std::wstring volume(path.size() + 1, L'\0');
    ULARGE_INTEGER free_to_caller{};
    if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())) ||
        !GetDiskFreeSpaceExW(volume.c_str(), &free_to_caller, nullptr, nullptr))
        return true;
    return static_cast<std::uint64_t>(more) <= free_to_caller.QuadPart;
}

// Unlike `FileHandle::read_at`, takes an end of file before n bytes as a failure; `dst` may then
// be partly filled.
bool read_all_at(int fd, std::int64_t offset, void* dst, std::size_t n) {
    auto* data = static_cast<char*>(dst);
    HANDLE h = os_handle(fd);
    while (n > 0) {
        OVERLAPPED where = at_offset(offset);
        DWORD got = 0;
        if (!ReadFile(h, data, static_cast<DWORD>(std::min(n, max_transfer)), &got, &where) || got == 0) return false;
        data += got;
        n -= got;
        offset += got;
    }
    return true;
}

// "-" means standard input, whose handle is not ours and is left open by the destructor. A file of
// that name can be reached as "./-".
std::unique_ptr<InputStream> InputStream::open(const std::string& path) {
    HANDLE h = path == "-" ? GetStdHandle(STD_INPUT_HANDLE)
                           : CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        set_errno_from_last_error();
        return nullptr;
    }
    return std::unique_ptr<InputStream>(new InputStream(reinterpret_cast<std::intptr_t>(h), path != "-"));
}

InputStream::~InputStream() {
    if (owned_) CloseHandle(handle_of(native_));
}

// Without an OVERLAPPED the read starts at the file pointer and moves it, which `skip` relies on.
// Returns 0 at the end and -1 with errno set on an error.
std::int64_t InputStream::read(char* dst, std::size_t n) {
    DWORD got = 0;
    if (!ReadFile(handle_of(native_), dst, static_cast<DWORD>(std::min(n, max_transfer)), &got, nullptr)) {
        // A pipe whose writer has gone has simply ended.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        set_errno_from_last_error();
        return -1;
    }
    return got;
}

// Returns the bytes passed over, or -1 when the input cannot seek, as with a pipe.
std::int64_t InputStream::skip(std::int64_t n) {
    HANDLE h = handle_of(native_);
    LARGE_INTEGER size, at, zero{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || !SetFilePointerEx(h, zero, &at, FILE_CURRENT))
        return -1;
    LARGE_INTEGER passed;
    // Seeking past the end would succeed unnoticed, so the distance is held to what is left: at
    // byte 90 of 100, a skip of 25 passes 10.
    passed.QuadPart = std::max<std::int64_t>(0, std::min<std::int64_t>(n, size.QuadPart - at.QuadPart));
    if (!SetFilePointerEx(h, passed, nullptr, FILE_CURRENT)) return -1;
    return passed.QuadPart;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    // In text mode the C runtime would turn "\n" into "\r\n" on output and take Ctrl-Z as the end
    // of input.
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    int count = 0;
    // `argv` is in the ANSI code page, which cannot hold all names, so the UTF-16 command line is
    // split anew. `argv` serves only if that fails.
    LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8(wide_args[i]));
    LocalFree(wide_args);
    return args;
}

bool write_stream(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // `_write` returns an int, and the limit of 1 GiB keeps the count within its range.
        int w = _write(fd, data, static_cast<unsigned>(std::min(n, max_transfer)));
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool write_stream(int fd, std::span<const std::string_view> texts) {
    for (std::string_view text : texts)
        if (!write_stream(fd, text.data(), text.size())) return false;
    return true;
}

// A single `_read`: it may give fewer than n bytes, 0 at the end and -1 on an error.
std::int64_t read_stream(int fd, char* dst, std::size_t n) {
    return _read(fd, dst, static_cast<unsigned>(std::min(n, max_transfer)));
}

bool stream_is_terminal(int fd) {
    // _isatty is true of every character device, NUL included.
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

// Has meaning only straight after a failed write, as errno and the last error both keep old
// values.
bool write_met_closed_pipe() {
    DWORD error = GetLastError();
    return errno == EPIPE || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

ClosedPipe end_for_closed_pipe() { return ClosedPipe::quiet_end; }

}  // namespace objfile
