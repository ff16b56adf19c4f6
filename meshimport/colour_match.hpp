// The materials of a model as the colours and texture maps of polygons:
// the names the exports give (`colour_<N>`, `tmap_<T>_colour_<N>`, also with
// Blender's `.001` suffixes) give N and T exactly; any other material gets
// the entry of the colour table nearest to its colour by CIEDE2000.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace meshimport {

// What a material name gives exactly: the colour index and, for a textured
// polygon, its texture map.
struct NamedMaterial {
    std::uint8_t colour = 0;
    std::optional<std::int32_t> tmap;
};

// The colour and texture map a name of the exports' form gives; nullopt
// for any other name (a colour beyond 0 to 255 or a texture map beyond 32
// bits included).
std::optional<NamedMaterial> material_from_name(std::string_view name);

// A colour of a model: linear red, green and blue from 0 to 1.
using LinearColour = std::array<double, 3>;

// An sRGB component (0 to 1) as a linear one.
double srgb_to_linear(double c);

// CIE L*a*b* under D65.
struct Lab {
    double l, a, b;
};
Lab lab_of(const LinearColour& colour);

// The CIEDE2000 difference between two colours.
double ciede2000(const Lab& one, const Lab& two);
double ciede2000(const LinearColour& a, const LinearColour& b);

struct NearestEntry {
    int index = 0;
    double difference = 0;
};

// The entry of the colour table nearest to `colour` (filler entries left
// out; of equally near entries the first).
NearestEntry nearest_entry(const LinearColour& colour);

}  // namespace meshimport
