// The files of a conversion: the name of the 3DV file, an output file that
// appears under that name only when it is complete, and the regions of that
// file that its parts are written into. The system's side of the files is
// objfile's file-access layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "objfile/file_access.hpp"
#include "objfile/ordered_work.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// The 3DV file's name for an object file's path: the directory part is kept
// as typed; the file-name part is cut at its first '.' and ".3DV" appended,
// or is "OBJECT.3DV" when it holds no '.'.
std::string output_name(const std::string& object_path);

// The directory part of `path` as typed, up to and including its last
// directory separator ('/'; on Windows also '\\' and a drive letter's ':');
// empty when there is none.
std::string directory_part(const std::string& path);

// True when both paths lead to the same existing file (device and inode, or
// volume serial number and file index), following links.
bool same_file(const std::string& a, const std::string& b);

// The file a conversion writes: it appears under its name only when it is
// complete (see objfile::NewFile).
using PendingFile = objfile::NewFile;

// The output name that means standard output.
inline constexpr const char* standard_output_name = "-";
// The file that takes the output `path` ("-": standard output); null when
// it cannot be made.
std::unique_ptr<PendingFile> create_pending(const std::string& path);
// How messages name the output `path`.
std::string shown_name(const std::string& path);

// Writes all of `text` at `offset` of `fd` with positional writes.
inline bool write_all_at(int fd, std::int64_t offset, std::string_view text) {
    return objfile::write_all_at(fd, offset, text.data(), text.size());
}

// How the writing of an output (a 3DV file, the faces of an OBJ file) is
// split: into parts of about `stride` bytes of input (0: one part), written
// by `threads` threads where the object file is mapped, else one after
// another.
struct WriteSplit {
    unsigned threads = 1;
    std::int64_t stride = 0;
};
// The split for an object file of `length` bytes on this machine.
WriteSplit write_split(std::int64_t length);

// Writes `parts` parts, part k being `part_of(k)`, each by the `run` of a
// writer that `make_writer` makes: one after another, or side by side on
// up to `threads` writers where `side_by_side` (the object file is mapped);
// a failure is that of the first part in the file that fails.
template <class MakeWriter, class PartOf>
void write_in_parts(std::size_t parts, unsigned threads, bool side_by_side, const MakeWriter& make_writer,
                    const PartOf& part_of) {
    using Writer = typename std::invoke_result_t<MakeWriter>::element_type;
    using Part = std::invoke_result_t<PartOf, std::size_t>;
    if (threads < 2 || parts < 2 || !side_by_side) {
        auto writer = make_writer();
        for (std::size_t k = 0; k < parts; ++k) writer->run(part_of(k));
        return;
    }
    // Parts handed to the writers and not yet done, per writer.
    constexpr std::size_t pending_per_thread = 2;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, parts));
    objfile::OrderedWork<Writer, Part, bool> work(threads, make_writer);
    for (std::size_t k = 0; k < parts; ++k) {
        if (work.pending() >= pending_per_thread * threads) work.next();
        work.submit(part_of(k));
    }
    while (work.pending() > 0) work.next();
}

// A part of a file, `length` bytes from `offset`, filled in order from its
// start with positional writes. More than `length` bytes are never written:
// they end the tool with `overflow_error`.
class RegionSink : public objfile::Sink {
public:
    RegionSink(int fd, std::int64_t offset, std::int64_t length, std::string overflow_error)
        : fd_(fd), next_(offset), end_(offset + length), overflow_error_(std::move(overflow_error)) {}

    bool write(const char* data, std::size_t n) override;
    bool full() const { return next_ == end_; }
    // Fills the region `length` bytes from `offset` from now on.
    void aim(std::int64_t offset, std::int64_t length) {
        next_ = offset;
        end_ = offset + length;
    }

private:
    int fd_;
    std::int64_t next_;
    std::int64_t end_;
    std::string overflow_error_;
};

}  // namespace meshconv
