// The built-in colour table that a face's colour index selects an entry of:
// the colours of the converter's face_colors lines and of the exports'
// materials, and the colours an import matches materials against.
#pragma once

#include <array>
#include <cstdint>

namespace objfile {

// 256 entries of 4 bytes: blue, green, red and an unused 0.
extern const std::array<std::uint8_t, 1024> def_coltab;

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// The colour of a face: the entry of `def_coltab` that the low byte of its
// colour index selects, each component divided by 255.
Colour colour_of(std::int32_t colour_index);

// True for the entries that stand for no colour of their own (1 to 15, 197
// to 219 and 240 to 254, each the same magenta).
bool is_filler_entry(int index);

}  // namespace objfile
