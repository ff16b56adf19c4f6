// The digits of unsigned values, cut into parts, agree with the plain
// conversion on every length and at both sides of every power of ten.
#include "objfile/decimal.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Besides the dense run of small values, this aims at the places where the number of digits
// changes, such as 99, 100 and 101.
std::vector<std::uint32_t> unsigned_samples() {
    std::vector<std::uint32_t> values{0, std::numeric_limits<std::uint32_t>::max()};
    // The arithmetic is in 64 bits and unsigned: for power 1 and d 2, power - d wraps to a huge
    // value, which the range check drops.
    for (std::uint64_t power = 1; power <= 1000000000; power *= 10)
        for (std::uint64_t d = 0; d <= 3; ++d)
            for (std::uint64_t v : {power - d, power + d})
                if (v <= std::numeric_limits<std::uint32_t>::max()) values.push_back(static_cast<std::uint32_t>(v));
    for (std::uint32_t v = 0; v < 200000; ++v) values.push_back(v);
    std::mt19937 random(77);
    // The shift by 0 to 31 bits yields short numbers as well; unshifted, nearly all would have
    // nine or ten digits.
    for (int i = 0; i < 300000; ++i) values.push_back(static_cast<std::uint32_t>(random()) >> (random() % 32));
    return values;
}

TEST(Digits, AsTheirPlainConversion) {
    for (std::uint32_t v : unsigned_samples()) {
        char expected[16];
        auto n = static_cast<int>(std::to_chars(expected, expected + sizeof expected, v).ptr - expected);
        ASSERT_EQ(objfile::decimal_digits(v), n) << v;
        // put_digits gets the end of the digits, not their start. At most ten digits fill text[2]
        // to text[11], so the zeros on both sides show a stray write.
        char text[16] = {};
        objfile::put_digits(text + 12, v);
        ASSERT_EQ(std::string(text + 12 - n, text + 12), std::string(expected, expected + n)) << v;
        ASSERT_EQ(text[11 - n], '\0') << "wrote before the digits of " << v;
        ASSERT_EQ(text[12], '\0') << "wrote after the digits of " << v;
    }
}

}  // namespace
