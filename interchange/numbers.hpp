// Numbers of the interchange formats, written without regard to the locale.
#pragma once

#include <cstdint>

#include "objfile/output.hpp"

namespace interchange {

// An object-file coordinate divided by 100000, exactly: the integer's
// digits with the point put in and trailing zeros of the fraction left off
// (150000 gives "1.5", -1200 "-0.012", 0 "0").
void put_scaled(objfile::OutBuffer& out, std::int32_t value);

// "%u" of `value`.
void put_unsigned(objfile::OutBuffer& out, std::uint32_t value);

// The shortest text that reads back as `value`.
void put_double(objfile::OutBuffer& out, double value);

}  // namespace interchange
