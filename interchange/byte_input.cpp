/*
 * Hands out the bytes of a source in order, with a look ahead that takes nothing. Bytes read by
 * peek wait in peeked_, where the first peeked_at_ are already taken. take uses up what waits
 * there before it reads the source again, and take_rest goes through take. taken_ grows with each
 * byte that leaves, skipped ones as well.
 */
#include "interchange/byte_input.hpp"

#include <algorithm>
#include <cstring>

namespace interchange {

std::size_t TextSource::read(char* dst, std::size_t n) {
    n = std::min(n, text_.size());
    std::memcpy(dst, text_.data(), n);
    text_.remove_prefix(n);
    return n;
}

std::string_view ByteInput::peek(std::size_t n) {
    // The taken front is dropped so that the view starts at the next byte. The view points into
    // peeked_ and lasts only until a later call changes it.
    if (peeked_at_ > 0) {
        peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(peeked_at_));
        peeked_at_ = 0;
    }
    while (peeked_.size() < n) {
        std::size_t had = peeked_.size();
        peeked_.resize(n);
        std::size_t got = source_.read(peeked_.data() + had, n - had);
        peeked_.resize(had + got);
        if (got == 0) break;
    }
    return {peeked_.data(), std::min(n, peeked_.size())};
}

std::size_t ByteInput::take(char* dst, std::size_t n) {
    std::size_t from_peeked = std::min(n, peeked_.size() - peeked_at_);
    std::size_t got = from_peeked;
    if (from_peeked > 0) {
        std::memcpy(dst, peeked_.data() + peeked_at_, from_peeked);
        peeked_at_ += from_peeked;
        if (peeked_at_ == peeked_.size()) {
            peeked_.clear();
            peeked_at_ = 0;
        }
    }
    while (got < n) {
        std::size_t more = source_.read(dst + got, n - got);
        if (more == 0) break;
        got += more;
    }
    taken_ += static_cast<std::int64_t>(got);
    return got;
}

std::int64_t ByteInput::skip(std::int64_t n) {
    char block[64 * 1024];
    std::int64_t skipped = 0;
    if (auto peeked = static_cast<std::int64_t>(peeked_.size() - peeked_at_); peeked < n) {
        skipped = static_cast<std::int64_t>(take(block, static_cast<std::size_t>(peeked)));
        // The source already stands behind the peeked bytes, so they go first: with 20 peeked and
        // n = 100, it is asked to pass over 80.
        if (auto passed = source_.skip(n - skipped)) {
            taken_ += *passed;
            return skipped + *passed;
        }
    }
    while (skipped < n) {
        std::size_t got = take(block, static_cast<std::size_t>(std::min<std::int64_t>(n - skipped, sizeof block)));
        if (got == 0) break;
        skipped += static_cast<std::int64_t>(got);
    }
    return skipped;
}

std::string ByteInput::take_rest() {
    std::string rest;
    char block[64 * 1024];
    while (std::size_t got = take(block, sizeof block)) rest.append(block, got);
    return rest;
}

}  // namespace interchange
