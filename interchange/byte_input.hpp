// Bytes read in order from a file or a pipe, through a buffer that lets the
// first of them be looked at before they are taken, so that a reader can
// tell a format by its first bytes and still read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace interchange {

// Where the bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes: the count, 0 at the end. A source that cannot read
    // raises its own failure.
    virtual std::size_t read(char* dst, std::size_t n) = 0;
    // Passes over up to `n` bytes without reading them where it can: the
    // count passed over, fewer only at the end; nullopt where they must be
    // read.
    virtual std::optional<std::int64_t> skip(std::int64_t) { return std::nullopt; }
};

// The bytes of a string, for tests and fuzz targets.
class TextSource : public ByteSource {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    std::size_t read(char* dst, std::size_t n) override;

private:
    std::string_view text_;
};

class ByteInput {
public:
    explicit ByteInput(ByteSource& source) : source_(source) {}

    // The first `n` bytes not yet taken (fewer when the input ends before).
    std::string_view peek(std::size_t n);
    // Takes `n` bytes, fewer only at the end: the count.
    std::size_t take(char* dst, std::size_t n);
    // Takes and drops up to `n` bytes: the count dropped.
    std::int64_t skip(std::int64_t n);
    // Takes the rest, whole.
    std::string take_rest();
    // How many bytes were taken so far.
    std::int64_t position() const { return taken_; }

private:
    ByteSource& source_;
    std::vector<char> peeked_;  // read, not yet taken
    std::size_t peeked_at_ = 0;
    std::int64_t taken_ = 0;
};

}  // namespace interchange
