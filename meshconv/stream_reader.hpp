// Sequential reading of the record stream straight from the object file's
// block cache. The bytes of the current block ahead of the position are
// kept at hand, so that nearly every read is a step of a pointer instead of
// a call into the file layer.
//
// Any other use of the file may put other data into its blocks, so the
// bytes at hand are dropped then: a positional read through `bytes_at`, or
// a use of the file itself through `use_file`.
//
// A mapped file is read straight from its mapping instead, which any number
// of readers may share: then only `use_file` touches the file's blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "objfile/buffered_file.hpp"

namespace meshconv {

class StreamReader {
public:
    // Reads on from the file's position.
    explicit StreamReader(objfile::BufferedFile& fd) : StreamReader(fd, fd.tell()) {}
    // Reads on from `pos`.
    StreamReader(objfile::BufferedFile& fd, std::int64_t pos) : fd_(fd), pos_(pos) {}

    std::int64_t tell() const { return pos_; }
    bool at_eof() const { return pos_ >= fd_.size(); }

    // The next `n` bytes, and the position moved past them; fewer at the
    // end of the file. They are valid until the next call.
    std::span<const unsigned char> read(std::size_t n, unsigned char* spare) {
        if (n > left_) return read_gathered(n, spare);
        std::span<const unsigned char> bytes(ahead_, n);
        step(n);
        return bytes;
    }

    // Moves the position by `delta`, as the file's own skip does: a
    // negative target fails and leaves it unchanged.
    bool skip(std::int64_t delta) {
        if (delta >= 0 && static_cast<std::uint64_t>(delta) <= left_) {
            step(static_cast<std::size_t>(delta));
            return true;
        }
        if (pos_ + delta < 0) return false;
        pos_ += delta;
        drop();
        return true;
    }

    // The `n` bytes at file position `offset`, the position unchanged; fewer
    // at the end of the file. `offset` is not negative.
    std::span<const unsigned char> bytes_at(std::int64_t offset, std::size_t n, unsigned char* spare) {
        if (fd_.is_mapped()) {
            auto w = fd_.shared_window(offset);
            return w.first(std::min(n, w.size()));
        }
        drop();
        auto w = fd_.window(offset);
        if (w.size() >= n) return w.first(n);
        return {spare, fd_.read_at(offset, spare, n)};
    }

    // Calls `use(file)` with the file's position at this one, and reads on
    // from where `use` leaves it.
    template <class Use>
    auto use_file(Use use) {
        drop();
        fd_.seek(pos_);
        struct TakeBack {
            StreamReader& reader;
            ~TakeBack() { reader.pos_ = reader.fd_.tell(); }
        } take_back{*this};
        return use(fd_);
    }

private:
    void step(std::size_t n) {
        ahead_ += n;
        left_ -= n;
        pos_ += static_cast<std::int64_t>(n);
    }

    void drop() {
        ahead_ = nullptr;
        left_ = 0;
    }

    // A read beyond the bytes at hand: from the block of the position where
    // it lies in one, else gathered into `spare`.
    std::span<const unsigned char> read_gathered(std::size_t n, unsigned char* spare) {
        if (fd_.is_mapped()) return read_mapped(n);
        auto w = fd_.window(pos_);
        ahead_ = w.data();
        left_ = w.size();
        if (n <= left_) return read(n, spare);
        std::size_t got = fd_.read_at(pos_, spare, n);
        pos_ += static_cast<std::int64_t>(got);
        drop();
        return {spare, got};
    }

    // The mapping holds the rest of the file: fewer than `n` bytes at hand
    // are the end of the file.
    std::span<const unsigned char> read_mapped(std::size_t n) {
        auto w = fd_.shared_window(pos_);
        ahead_ = w.data();
        left_ = w.size();
        auto bytes = w.first(std::min(n, left_));
        step(bytes.size());
        if (left_ == 0) drop();
        return bytes;
    }

    objfile::BufferedFile& fd_;
    std::int64_t pos_;
    const unsigned char* ahead_ = nullptr;
    std::size_t left_ = 0;
};

}  // namespace meshconv
