// The files of a conversion: the name of the 3DV file, an output file that
// appears under that name only when it is complete, and the regions of that
// file that its parts are written into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "objfile/output.hpp"

namespace meshconv {

// The 3DV file's name for an object file's path: the directory part is kept
// as typed; the file-name part is cut at its first '.' and ".3DV" appended,
// or is "OBJECT.3DV" when it holds no '.'.
std::string output_name(const std::string& object_path);

// The directory part of `path` as typed, up to and including its last '/';
// empty when there is none.
std::string directory_part(const std::string& path);

// True when both paths lead to the same existing file (device and inode),
// following links.
bool same_file(const std::string& a, const std::string& b);

// A file written under a unique temporary name beside its final name and
// renamed into place when complete. Dropped before that, it is removed, and
// a file that already has the final name stays untouched.
class PendingFile {
public:
    // Null when the temporary file cannot be made, or the final name is a
    // directory.
    static std::unique_ptr<PendingFile> create(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    // Asks the file system for room for `length` bytes at once, which spares
    // it work on every write. Only a hint: where the room cannot be had,
    // the writes themselves report it.
    void reserve(std::int64_t length);
    // Closes the file; false when the system reports that its data could
    // not be written.
    bool close();
    // Gives the closed file its final name.
    bool publish();

private:
    PendingFile(int fd, std::string temp_path, std::string path);

    int fd_;
    std::string temp_path_;
    std::string path_;
    bool published_ = false;
};

// Writes all of `text` at `offset` of `fd` with positional writes.
bool write_all_at(int fd, std::int64_t offset, std::string_view text);

// A part of a file, `length` bytes from `offset`, filled in order from its
// start with positional writes. More than `length` bytes are never written:
// they end the tool with `overflow_error`.
class RegionSink : public objfile::Sink {
public:
    RegionSink(int fd, std::int64_t offset, std::int64_t length, std::string overflow_error)
        : fd_(fd), next_(offset), end_(offset + length), overflow_error_(std::move(overflow_error)) {}

    bool write(const char* data, std::size_t n) override;
    bool full() const { return next_ == end_; }

private:
    int fd_;
    std::int64_t next_;
    std::int64_t end_;
    std::string overflow_error_;
};

}  // namespace meshconv
