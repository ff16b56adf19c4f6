/*
 * Formats numbers as text straight into the output buffer, using integer arithmetic for scaled
 * coordinates and `std::to_chars` for doubles.
 */
#include "interchange/numbers.hpp"

#include <charconv>

#include "objfile/decimal.hpp"

namespace interchange {

void put_scaled(objfile::OutBuffer& out, std::int32_t value) {
    constexpr std::uint32_t scale = 100000;
    constexpr int fraction_digits = 5;
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        out.put('-');
        // Negating as unsigned avoids overflow for the lowest value: -2147483648 gives 2147483648,
        // written "-21474.83648".
        magnitude = 0u - magnitude;
    }
    put_unsigned(out, magnitude / scale);
    std::uint32_t fraction = magnitude % scale;
    if (fraction == 0) return;
    char text[fraction_digits + 1] = {'.', '0', '0', '0', '0', '0'};
    // The digits end at the pointer given, so zeros already in `text` pad a short fraction: 1200
    // gives ".01200", trimmed to ".012".
    objfile::put_digits(text + fraction_digits + 1, fraction);
    std::size_t length = fraction_digits + 1;
    while (text[length - 1] == '0') --length;
    out.put(std::string_view(text, length));
}

void put_unsigned(objfile::OutBuffer& out, std::uint32_t value) {
    int digits = objfile::decimal_digits(value);
    char* p = out.reserve(10);
    objfile::put_digits(p + digits, value);
    out.commit(static_cast<std::size_t>(digits));
}

void put_double(objfile::OutBuffer& out, double value) {
    constexpr std::size_t room = 32;  // the longest double is 24 characters
    char* p = out.reserve(room);
    out.commit(static_cast<std::size_t>(std::to_chars(p, p + room, value).ptr - p));
}

}  // namespace interchange
