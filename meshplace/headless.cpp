/*
 * Turns a stream of bytes into key codes for a kit that runs without a screen. The keys come
 * either from a script that fills the buffer once or from a descriptor that refills it block by
 * block, and the key decoding takes its bytes from that one buffer. No value as a key means that
 * the input has ended, also in the middle of a two-byte key.
 */
#include "meshplace/headless.hpp"

#include "objfile/file_access.hpp"

namespace meshplace {

namespace {

constexpr unsigned char line_feed = 10;
constexpr unsigned char enter = 13;
constexpr unsigned char extended_prefix = 0;
constexpr std::size_t read_size = 4096;
constexpr int no_fd = -1;

}  // namespace

HeadlessBackend HeadlessBackend::script(std::string keys) {
    HeadlessBackend backend(no_fd);
    backend.pending_ = std::move(keys);
    return backend;
}

std::optional<std::uint16_t> HeadlessBackend::wait_key() {
    auto byte = next_byte();
    if (!byte) return std::nullopt;
    if (*byte == line_feed) return enter;
    if (*byte != extended_prefix) return *byte;
    auto scan = next_byte();
    if (!scan) return std::nullopt;
    // Scan code 81 gives 0x5100; the low byte of 0 marks it as a key without a character.
    return static_cast<std::uint16_t>(*scan << 8);
}

std::optional<unsigned char> HeadlessBackend::next_byte() {
    // A script has no descriptor, so it runs out; a read of 0 or less leaves the buffer empty.
    if (next_ == pending_.size() && fd_ != no_fd) {
        pending_.resize(read_size);
        std::int64_t n = objfile::read_stream(fd_, pending_.data(), read_size);
        pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        next_ = 0;
    }
    if (next_ == pending_.size()) return std::nullopt;
    return static_cast<unsigned char>(pending_[next_++]);
}

}  // namespace meshplace
