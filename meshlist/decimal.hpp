// Decimal text of 32-bit values, written two digits at a time into a
// buffer that has room for it (at most 11 characters, or `width` when
// padded). It does the listing's number formatting: locale-free, and a few
// times faster than general formatting for the short numbers that fill a
// listing.
#pragma once

#include <cstdint>
#include <cstring>

namespace meshlist {

namespace decimal_detail {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int length_of(std::uint32_t value) {
    static constexpr std::uint32_t powers[] = {1,      10,      100,      1000,      10000,
                                               100000, 1000000, 10000000, 100000000, 1000000000};
    int n = 1;
    while (n < 10 && value >= powers[n]) ++n;
    return n;
}

// Writes the `n` digits of `value` ending at `end`.
inline void put_digits(char* end, std::uint32_t value) {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, digit_pairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(end - 2, digit_pairs + 2 * value, 2);
    } else {
        end[-1] = static_cast<char>('0' + value);
    }
}

}  // namespace decimal_detail

// `value` as "%ld" prints it; returns the end of the text.
inline char* put_decimal(char* p, std::int32_t value) {
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    p += decimal_detail::length_of(magnitude);
    decimal_detail::put_digits(p, magnitude);
    return p;
}

// `value` right-aligned in at least `width` characters, as "%*lu" prints it.
inline char* put_padded(char* p, std::uint32_t value, int width) {
    int n = decimal_detail::length_of(value);
    for (int i = n; i < width; ++i) *p++ = ' ';
    p += n;
    decimal_detail::put_digits(p, value);
    return p;
}

}  // namespace meshlist
