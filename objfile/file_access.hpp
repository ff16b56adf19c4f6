// The calls into the system's files, behind one small interface with one
// implementation per platform (file_access_posix.cpp, file_access_windows.cpp),
// chosen by the build. Paths are UTF-8 text (on POSIX systems the bytes as
// typed); sizes and offsets are 64-bit everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
// True when a file of exactly this name exists: on Windows, whose file
// names ignore letter case, the file-name part must match in letter case
// too, so that a lookup finds a name the way it is stored.
bool exists_as_named(const std::string& path);
// The names in a directory ("" is the working directory), without "." and "..".
std::vector<std::string> directory_entries(const std::string& dir);

// Where the file-name part of `path` begins: after its last directory
// separator ('/'; on Windows also '\' and a drive letter's ':').
std::size_t file_name_start(std::string_view path);

// The bytes of a file as the system maps them into memory, read only: any
// number of threads may read them at once. A program that cuts the file
// while it is mapped makes a read of the lost part fault, so only tools
// that read a file they do not change map it.
class FileView {
public:
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Lets the system take back the pages read so far: they count as the
    // program's memory while mapped, though the system keeps them cached
    // and a later read finds them again. Reads may go on meanwhile.
    void release_pages() const;

private:
    friend class FileHandle;
    FileView(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    std::size_t size_;
};

// An open file.
class FileHandle {
public:
    enum class Access { read_only, read_write };
    enum class Lock { taken, held_by_another, failed };

    // Opens an existing regular file; null when it cannot be opened (errno
    // tells why; a directory, FIFO, socket or device gives EINVAL, at once:
    // the open never waits for a FIFO's other end).
    static std::unique_ptr<FileHandle> open_existing(const std::string& path, Access access);
    // Creates a new regular file for reading and writing, with the mode a
    // new file gets; null when it cannot be made or the name is taken
    // (errno tells why: EEXIST, EACCES, EROFS, ...).
    static std::unique_ptr<FileHandle> create_new(const std::string& path);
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
    // The first `size` bytes of the file (size > 0), mapped; null when the
    // system cannot map them, and the file is then read as before.
    std::unique_ptr<FileView> map(std::int64_t size) const;
    // Closes the file; false when the system reports that its data could
    // not be written. Safe to call more than once.
    bool close();

private:
    explicit FileHandle(std::intptr_t native) : native_(native) {}
    std::intptr_t native_;
    bool open_ = true;
};

// Removes the file `path`; false when it cannot (errno tells why).
bool remove_file(const std::string& path);
// Returns when the names in the directory that holds `path` (created or
// removed there) are on the disk, where the file system needs that asked
// (POSIX systems); false when the system reports that they could not be
// written.
bool flush_directory_of(const std::string& path);

// Writes all `n` bytes at `offset` of the open file `fd` with positional
// writes, or returns false.
bool write_all_at(int fd, std::int64_t offset, const void* data, std::size_t n);
// The same for bytes that stay in the file only a while, past its final
// end (`cut_file` takes them off again before the file is flushed): their
// writing out to the disk is never started early.
bool write_scratch_at(int fd, std::int64_t offset, const void* data, std::size_t n);
// Cuts the open file `fd` to its first `length` bytes, or returns false.
bool cut_file(int fd, std::int64_t length);
// Whether the open file `fd` may grow to `length` bytes: within the limit
// on the size of files and the free room of its file system, as far as
// they can be known (true where they cannot).
bool may_grow_to(int fd, std::int64_t length);
// Reads all `n` bytes at `offset` of the open file `fd` with positional
// reads, or returns false (also where the file ends before).
bool read_all_at(int fd, std::int64_t offset, void* data, std::size_t n);

// For a tool's main: makes a write beyond the file-size limit (`ulimit -f`)
// fail, so that the tool ends with its write-error message instead of
// being killed, whichever thread writes.
void let_writes_beyond_the_size_limit_fail();
// Threads started later take their memory from the one heap the program
// starts with. A tool's worker threads allocate little, and texts made in
// one thread are freed in another: heaps of their own would each keep
// memory back.
void share_one_heap_between_threads();
// Gives the pages of memory the heap holds free back to the system, where
// it can: after many small blocks are freed in the middle of the heap, the
// program's resident memory shrinks only so.
void return_free_heap_memory();

// For a tool's main: makes the signals that end a tool (Ctrl-C and the
// like) remove the temporary name of every new file first, then end the
// tool with the signal's line and exit status 3 (a signal the tool was
// started with ignored, as by nohup, stays ignored); and lets writes beyond
// the file-size limit fail, as above.
void guard_new_files();

// What a name leads to, following links: nothing, a regular file, a
// directory, a socket, or a file that is written as a stream (a device such
// as /dev/null or a terminal, a FIFO). A name of an open file, such as
// /dev/stdout or /proc/self/fd/1, is a stream whatever the open file is.
enum class FileKind { none, regular, directory, socket, stream };
FileKind kind_of(const std::string& path);
// The path that `path` leads to with every link followed; nullopt when
// there is no such file.
std::optional<std::string> resolved_path(const std::string& path);

// A file that appears under its final name only when it is complete, and
// then at once. On POSIX systems it is built without a name in the final
// name's directory where the system can (nothing is left behind even by
// SIGKILL or a power cut), else under a unique temporary name beside the
// final name; on Windows under a temporary name beside it, created new
// (CREATE_NEW), moved into place with MoveFileExW (replacing, written
// through). The signals of `guard_new_files` remove a temporary name. It is
// flushed to the disk before it takes the name, which it takes by replacing
// whatever had it (a file, a symbolic link, which is not followed). Dropped
// before that, it is removed, and a file that already has the final name
// stays untouched. On POSIX systems a regular file that it replaces keeps
// its permission bits; otherwise its mode is the one a new file gets (0666
// less the umask).
// On Linux the writing out to the disk of what has been written starts
// while the rest is written (each long enough run of bytes written one
// after the other, by `write_all_at` or `write_stream`), so that the flush
// before the name finds little left; elsewhere the flush writes it all.
//
// A final name that leads to a stream (`FileKind::stream`) is never
// replaced: the file is built the same way in the temporary directory, and
// publishing copies it into the stream in order, without flushing anything
// to the disk. The same goes for a file made for an open stream.
class NewFile {
public:
    // Null when the file cannot be made, or the final name is a directory
    // or a socket.
    static std::unique_ptr<NewFile> create(const std::string& path);
    // The same with a named temporary file, as on a file system that cannot
    // make files without a name.
    static std::unique_ptr<NewFile> create_named(const std::string& path);
    // A file that publishing copies into the open stream `fd` (standard
    // output: 1), which stays open.
    static std::unique_ptr<NewFile> create_for_stream(int fd);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // The open file, for `write_all_at` and `FdSink`.
    int fd() const { return fd_; }
    // True when publishing copies the file into a stream: a failure to
    // publish is then a failure to write.
    bool copies_into_stream() const { return target_ != Target::name; }
    // Asks the file system for room for `length` bytes at once, which spares
    // it work on every write. Only a hint: where the room cannot be had,
    // the writes themselves report it.
    void reserve(std::int64_t length);
    // Flushes the file to the disk and closes it (a file without a name
    // stays open for `publish` to link it); false when the system reports
    // that its data could not be written.
    bool close();
    // Gives the closed file its final name (or copies it into its stream).
    // `replaced`, when given, is the open file that has the name now, whose
    // lock keeps editors out: it stays open as long as the system lets the
    // name go to the new file (on Windows, where an open file cannot be
    // replaced, it is closed just before).
    bool publish(FileHandle* replaced = nullptr);
    // Publishes `first`, then `second`, as one output as far as two names
    // allow: the ending signals are held across both, and when `second`
    // cannot take its name, what had `first`'s name before gets it back
    // (kept meanwhile by a hard link beside it), or the name goes when
    // nothing had it. Only SIGKILL or a power cut between the two can leave
    // the first published without the second. Gives the file that failed;
    // null when both are published.
    static NewFile* publish_together(NewFile& first, NewFile& second);

private:
    enum class Target { name, named_stream, open_stream };
    // The file for `path`, built in `dir`; with a temporary name only when
    // `named_only`.
    static std::unique_ptr<NewFile> make(const std::string& dir, const std::string& path, Target target,
                                         int stream_fd, bool named_only);
    static std::unique_ptr<NewFile> create_for_name(const std::string& path, bool named_only);
    NewFile(int fd, std::string temp_path, int temp_slot, std::string path, Target target = Target::name,
            int stream_fd = -1);
    bool named() const { return !temp_path_.empty(); }
    bool copy_into_stream();

    int fd_;
    std::string temp_path_;  // empty for a file without a name
    int temp_slot_;          // where the signal handler finds the temporary name; -1 for none
    std::string path_;
    Target target_;
    int stream_fd_;  // the open stream of Target::open_stream
    bool published_ = false;
};

// The standard streams and arguments a program starts with: on Windows the
// streams in binary mode, so that no line end becomes CR LF, and the
// arguments taken from the wide-character command line as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes all `n` bytes to a standard stream (1 or 2) or another open file
// `fd` from its current position, or returns false.
bool write_stream(int fd, const char* data, std::size_t n);
// The same for several texts one after the other, in as few calls of the
// system as it allows.
bool write_stream(int fd, std::span<const std::string_view> texts);
// Reads up to `n` bytes from a standard stream: the count, 0 at its end,
// -1 on an error.
std::int64_t read_stream(int fd, char* dst, std::size_t n);

// Whether the stream `fd` is a terminal (on Windows a console): a person
// reads it, and text from a file must not drive it.
bool stream_is_terminal(int fd);
// Whether the `write_stream` that has just failed in this thread wrote into
// a pipe whose reader has closed it.
bool write_met_closed_pipe();

// What a write into a pipe whose reader has closed it makes of the tool.
enum class ClosedPipe {
    quiet_end,   // the tool ends with status 3 and no message (Windows)
    write_error  // a write error like any other: the program ignores SIGPIPE
};
// For the top of a tool, once the write has failed: ends the process as
// the system ends a program that writes on (SIGPIPE, without a message),
// unless the program was started with that signal ignored; else says what
// the closed pipe is.
ClosedPipe end_for_closed_pipe();

}  // namespace objfile
