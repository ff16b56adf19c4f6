/*
 * Reads a file or standard input to its end in blocks, giving all the bytes or nothing: an error
 * midway discards what was read, while an empty file gives an empty string.
 */
#include "objfile/whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace objfile {

namespace {

std::optional<std::string> read_all(int fd) {
    std::string bytes;
    char block[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(block, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path) {
    if (path == "-") return read_all(STDIN_FILENO);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto bytes = read_all(fd);
    // `close` may change `errno`, which the caller needs from `read`.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return bytes;
}

}  // namespace objfile
