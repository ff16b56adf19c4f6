// The calls into the system's files, behind one small interface with one
// implementation per platform (file_access_posix.cpp, file_access_windows.cpp),
// chosen by the build. Paths are UTF-8 text (on POSIX systems the bytes as
// typed); sizes and offsets are 64-bit everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace objfile {

// What tells two names of one file apart from names of two files: device
// and inode, or volume serial number and file index.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file that `path` leads to, following links; nullopt
// when there is none.
std::optional<FileIdentity> identity_of(const std::string& path);
bool is_directory(const std::string& path);
bool exists(const std::string& path);
// The names in a directory ("" is the working directory), without "." and "..".
std::vector<std::string> directory_entries(const std::string& dir);

// Where the file-name part of `path` begins: after its last directory
// separator ('/'; on Windows also '\' and a drive letter's ':').
std::size_t file_name_start(std::string_view path);

// An open file.
class FileHandle {
public:
    enum class Access { read_only, read_write };
    enum class Lock { taken, held_by_another, failed };

    // Opens an existing regular file; null when it cannot be opened (errno
    // tells why; a directory, FIFO, socket or device gives EINVAL, at once:
    // the open never waits for a FIFO's other end).
    static std::unique_ptr<FileHandle> open_existing(const std::string& path, Access access);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The size now; -1 when the system cannot tell.
    std::int64_t size() const;
    std::optional<FileIdentity> identity() const;
    // Reads up to `n` bytes at `offset`: the count read, 0 at the end of the
    // file, -1 on an error.
    std::int64_t read_at(std::int64_t offset, void* dst, std::size_t n);
    // Writes all `n` bytes at `offset`, or returns false.
    bool write_all_at(std::int64_t offset, const void* src, std::size_t n);
    // Returns when the data written so far is on the disk.
    bool flush_to_disk();
    // An exclusive lock that a second editor meets, taken without waiting.
    // On Windows it covers a byte range past the end of the file, so that
    // readers of the file are not blocked.
    Lock try_lock();
    // Closes the file; false when the system reports that its data could
    // not be written. Safe to call more than once.
    bool close();

private:
    explicit FileHandle(std::intptr_t native) : native_(native) {}
    std::intptr_t native_;
    bool open_ = true;
};

// The standard streams and arguments a program starts with: on Windows the
// streams in binary mode, so that no line end becomes CR LF, and the
// arguments taken from the wide-character command line as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes all `n` bytes to a standard stream (1 or 2), or returns false.
bool write_stream(int fd, const char* data, std::size_t n);
// Reads up to `n` bytes from a standard stream: the count, 0 at its end,
// -1 on an error.
std::int64_t read_stream(int fd, char* dst, std::size_t n);

}  // namespace objfile
