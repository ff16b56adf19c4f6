/*
 * Reads a whole file into one string, block by block until a read returns nothing; the reported
 * size only decides how much to reserve.
 */
#include "interchange/model_files.hpp"

#include "objfile/file_access.hpp"

namespace interchange {

std::optional<std::string> read_model_file(const std::string& path) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    if (!file) return std::nullopt;
    std::string bytes;
    std::int64_t size = file->size();
    constexpr std::size_t block = 1 << 20;
    // Room for the last read too, so that the bytes are never copied.
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size) + block);
    for (std::int64_t offset = 0;;) {
        std::size_t at = bytes.size();
        bytes.resize(at + block);
        std::int64_t n = file->read_at(offset, bytes.data() + at, block);
        if (n < 0) return std::nullopt;
        // A short read does not end the loop; this cut drops the unfilled tail so the next block
        // follows directly.
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
        offset += n;
    }
    return bytes;
}

}  // namespace interchange
