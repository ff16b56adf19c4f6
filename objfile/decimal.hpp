// Decimal digits of unsigned 32-bit values, written two at a time from the
// right into a buffer that has room for them. The tools' number texts are
// built on these: locale-free, and much faster than general formatting.
// A long number is cut into parts of eight, four and two digits by one
// division each, so that the parts are worked out side by side instead of
// along a chain of divisions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace objfile {

namespace decimal_detail {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                                  100000, 1000000, 10000000, 100000000, 1000000000};

// The four digits of `value` (below 10000, with leading zeros) ending at `end`.
inline void put_four(char* end, std::uint32_t value) {
    std::uint32_t high = value / 100;
    std::memcpy(end - 4, digit_pairs + 2 * high, 2);
    std::memcpy(end - 2, digit_pairs + 2 * (value - 100 * high), 2);
}

}  // namespace decimal_detail

// The two digits of `value` (below 100, with a leading zero) at `p`.
inline void put_digit_pair(char* p, std::uint32_t value) {
    std::memcpy(p, decimal_detail::digit_pairs + 2 * value, 2);
}

// The number of digits of `value` (1 for 0).
inline int decimal_digits(std::uint32_t value) {
    // 1233 / 4096 is just over log10(2): the bit length gives the digit
    // count or one more, and one comparison tells which.
    int guess = std::bit_width(value | 1u) * 1233 >> 12;
    return guess + ((value | 1u) >= decimal_detail::powers_of_ten[guess] ? 1 : 0);
}

// Writes the `decimal_digits(value)` digits of `value` ending at `end`.
inline void put_digits(char* end, std::uint32_t value) {
    using namespace decimal_detail;
    if (value >= 100000000) {
        // Numbers of nine and ten digits come mixed: their first part, of
        // one or two digits, is two characters from the pair table either
        // way, without a branch. A single digit's spare second character
        // falls where the next part is written after it.
        std::uint32_t high = value / 100000000;  // 1 to 42
        std::uint32_t low = value - 100000000 * high;
        std::uint32_t single = high < 10 ? 1 : 0;
        std::memcpy(end - 10 + single, digit_pairs + 2 * high + single, 2);
        std::uint32_t upper = low / 10000;
        put_four(end - 4, upper);
        put_four(end, low - 10000 * upper);
        return;
    }
    if (value >= 10000) {
        std::uint32_t high = value / 10000;  // 1 to 9999
        put_four(end, value - 10000 * high);
        end -= 4;
        value = high;
    }
    if (value >= 100) {
        std::uint32_t high = value / 100;
        put_digit_pair(end - 2, value - 100 * high);
        end -= 2;
        value = high;
    }
    if (value >= 10) put_digit_pair(end - 2, value);
    else end[-1] = static_cast<char>('0' + value);
}

}  // namespace objfile
