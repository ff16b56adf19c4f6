// The files of a conversion: the name of the 3DV file, an output file that
// appears under that name only when it is complete, and private scratch
// files that nobody else can see or collide with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// A private file without a name in the directory `dir` (empty for the
// current one): it disappears when closed, whatever happens.
class ScratchFile {
public:
    static std::unique_ptr<ScratchFile> create(const std::string& dir);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int fd() const { return fd_; }

private:
    explicit ScratchFile(int fd) : fd_(fd) {}
    int fd_;
};

enum class CopyResult { done, read_failed, write_failed };

// Appends the first `length` bytes of `src` at the file position of `dst`,
// in large blocks (in the kernel where it can).
CopyResult append_file(int dst, int src, std::int64_t length);

}  // namespace meshconv
