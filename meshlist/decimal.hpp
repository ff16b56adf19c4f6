// Decimal text of 32-bit values as the listing prints them, written into a
// buffer that has room for it (at most 11 characters, or `width` when
// padded): locale-free, and a few times faster than general formatting.
#pragma once

#include <cstdint>

#include "objfile/decimal.hpp"

namespace meshlist {

// `value` as "%ld" prints it; returns the end of the text.
inline char* put_decimal(char* p, std::int32_t value) {
    // The sign without a branch: values of both signs come in any order.
    bool negative = value < 0;
    auto magnitude = static_cast<std::uint32_t>(value);
    magnitude = negative ? 0u - magnitude : magnitude;
    *p = '-';
    p += negative ? 1 : 0;
    p += objfile::decimal_digits(magnitude);
    objfile::put_digits(p, magnitude);
    return p;
}

// `value` right-aligned in at least `width` characters, as "%*lu" prints it.
inline char* put_padded(char* p, std::uint32_t value, int width) {
    int n = objfile::decimal_digits(value);
    for (int i = n; i < width; ++i) *p++ = ' ';
    p += n;
    objfile::put_digits(p, value);
    return p;
}

}  // namespace meshlist
