// The listing's number formatting gives the text printf gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "meshlist/decimal.hpp"

namespace {

std::vector<std::int32_t> sample_values() {
    std::vector<std::int32_t> values{0, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()};
    // The loop counts in 64 bits because its last step makes power 10000000000, which does not fit
    // in 32 bits. The largest value stored, 1000000001, does fit.
    for (std::int64_t power = 1; power <= 1000000000; power *= 10)
        for (std::int64_t v : {power - 1, power, power + 1})
            for (std::int64_t sign : {1, -1}) values.push_back(static_cast<std::int32_t>(sign * v));
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 random(20240601);
    for (int i = 0; i < 100000; ++i) {
        // Every magnitude equally often: a random value shifted down.
        auto v = static_cast<std::int32_t>(random());
        values.push_back(v >> (random() % 32));
    }
    return values;
}

TEST(Decimal, SignedValuesAsPrintfGivesThem) {
    for (std::int32_t v : sample_values()) {
        char expected[16], text[16];
        std::snprintf(expected, sizeof expected, "%d", v);
        // The result of put_decimal marks where the text ends, so the buffer needs no closing NUL.
        ASSERT_EQ(std::string(text, meshlist::put_decimal(text, v)), expected) << v;
    }
}

TEST(Decimal, PaddedValuesAsPrintfGivesThem) {
    for (std::int32_t v : sample_values()) {
        auto u = static_cast<std::uint32_t>(v);
        // Negative samples turn into large unsigned numbers: -1 becomes 4294967295, ten digits. At
        // widths 1, 2 and 6 printf then neither pads nor cuts.
        for (int width : {1, 2, 6, 10}) {
            char expected[16], text[16];
            std::snprintf(expected, sizeof expected, "%*u", width, u);
            ASSERT_EQ(std::string(text, meshlist::put_padded(text, u, width)), expected) << u << " width " << width;
        }
    }
}

}  // namespace
