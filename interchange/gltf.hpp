// The numbers glTF takes from OpenGL.
#pragma once

#include <cstdint>

namespace interchange {

constexpr std::int64_t gl_float = 5126;
constexpr std::int64_t gl_unsigned_short = 5123;
constexpr std::int64_t gl_unsigned_int = 5125;
constexpr std::int64_t gl_array_buffer = 34962;
constexpr std::int64_t gl_element_array_buffer = 34963;
constexpr std::int64_t gl_triangles = 4;

}  // namespace interchange
