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

// For a tool's main: makes SIGINT, SIGQUIT, SIGTERM and SIGHUP remove the
// temporary name of every pending file, then end the tool with the signal's
// line and exit status 3 (a signal the tool was started with ignored, as by
// nohup, stays ignored); and makes a write beyond the file-size limit fail
// (with the tool's write-error message) instead of killing the tool.
void guard_pending_files();

// A file that appears under its final name only when it is complete, and
// then at once: built without a name in the final name's directory where
// the system can (nothing is left behind even by SIGKILL or a power cut),
// else under a unique temporary name beside the final name, which the
// signals of `guard_pending_files` remove. Flushed to the disk before it
// takes the name, which it takes by replacing whatever had it (a file, a
// symbolic link, which is not followed). Dropped before that, it is
// removed, and a file that already has the final name stays untouched. Its
// mode is the one a new file gets (0666 less the umask).
class PendingFile {
public:
    // Null when the file cannot be made, or the final name is a directory.
    static std::unique_ptr<PendingFile> create(const std::string& path);
    // The same with a named temporary file, as on a file system that cannot
    // make files without a name.
    static std::unique_ptr<PendingFile> create_named(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return fd_; }
    // Asks the file system for room for `length` bytes at once, which spares
    // it work on every write. Only a hint: where the room cannot be had,
    // the writes themselves report it.
    void reserve(std::int64_t length);
    // Flushes the file to the disk and closes it (a file without a name
    // stays open for `publish` to link it); false when the system reports
    // that its data could not be written.
    bool close();
    // Gives the closed file its final name.
    bool publish();

private:
    PendingFile(int fd, std::string temp_path, int temp_slot, std::string path);
    bool named() const { return !temp_path_.empty(); }

    int fd_;
    std::string temp_path_;  // empty for a file without a name
    int temp_slot_;          // where the signal handler finds the temporary name; -1 for none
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
