// An input file read from its start to its end a block at a time, such as a
// table of edits: a regular file, a pipe, a device, or standard input, never
// held in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace objfile {

class InputStream {
public:
    // The file `path`, or standard input for "-"; null when it cannot be
    // opened (errno tells why).
    static std::unique_ptr<InputStream> open(const std::string& path);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Reads up to `n` bytes: the count, 0 at the end (also when the writer
    // of a pipe has gone), -1 on an error (errno tells why).
    std::int64_t read(char* dst, std::size_t n);
    // Passes over up to `n` bytes without reading them, where the file
    // allows it (a regular file): the count passed over, fewer only at the
    // end; -1 where they must be read instead.
    std::int64_t skip(std::int64_t n);

private:
    InputStream(std::intptr_t native, bool owned) : native_(native), owned_(owned) {}
    std::intptr_t native_;
    bool owned_;  // standard input stays open
};

}  // namespace objfile
