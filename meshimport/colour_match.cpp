/*
 * Finds the colour table entry for a material, either from its name or from its colour. A name is
 * parsed strictly, and anything outside the two accepted forms gives nullopt. A colour is taken
 * from linear RGB to Lab and compared by CIEDE2000 with each table entry that is no filler, the
 * entry's sRGB components being made linear first. No function here keeps state between calls.
 */
#include "meshimport/colour_match.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

#include "objfile/colour_table.hpp"

namespace meshimport {

namespace {

// The whole of `text` as a decimal integer without a sign or with a minus.
template <class Int>
std::optional<Int> integer(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    Int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit and still succeeds, so "12x" is
    // caught by `ptr` alone; a number too large for `Int` is caught by `ec`.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// `name` without a suffix of Blender's kind: a '.' and digits.
std::string_view without_copy_suffix(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // Only the last suffix goes: "colour_4.001" becomes "colour_4", but "colour_4." stays whole.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return name;
    for (char c : name.substr(dot + 1))
        if (c < '0' || c > '9') return name;
    return name.substr(0, dot);
}

}  // namespace

// From linear sRGB through XYZ.
Lab lab_of(const LinearColour& c) {
    double x = 0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2];
    double y = 0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2];
    double z = 0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2];
    auto f = [](double t) {
        constexpr double epsilon = 216.0 / 24389.0;
        constexpr double kappa = 24389.0 / 27.0;
        // The two branches meet at epsilon, where both give 6/29; black gives 16/116 and so a
        // lightness of 0.
        return t > epsilon ? std::cbrt(t) : (kappa * t + 16.0) / 116.0;
    };
    // The divisors are the white point, the row sums of the matrix above: {1, 1, 1} comes out as
    // lightness 100 with a and b 0, to within rounding.
    double fx = f(x / 0.95047), fy = f(y / 1.0), fz = f(z / 1.08883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

namespace {

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The hue angle of (b, a') in degrees, 0 to 360.
double hue(double b, double a) {
    // With signed zeros atan2 could give 180 degrees; a grey must have hue 0, as the mean hue in
    // ciede2000 relies on it.
    if (a == 0 && b == 0) return 0;
    double h = degrees(std::atan2(b, a));
    return h < 0 ? h + 360.0 : h;
}

}  // namespace

double ciede2000(const Lab& one, const Lab& two) {
    double c1 = std::hypot(one.a, one.b), c2 = std::hypot(two.a, two.b);
    double c_mean = (c1 + c2) / 2.0;
    double c7 = std::pow(c_mean, 7.0);
    // Runs from 0.5 for greys down towards 0 for vivid colours, so `a` is stretched most where
    // chroma is low.
    double g = 0.5 * (1.0 - std::sqrt(c7 / (c7 + std::pow(25.0, 7.0))));
    double a1 = (1.0 + g) * one.a, a2 = (1.0 + g) * two.a;
    double cp1 = std::hypot(a1, one.b), cp2 = std::hypot(a2, two.b);
    double hp1 = hue(one.b, a1), hp2 = hue(two.b, a2);

    double dl = two.l - one.l;
    double dc = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = hp2 - hp1;
        // Takes the short way round the circle: from 350 to 10 the difference is -340, which
        // becomes 20.
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    double dH = 2.0 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2.0));

    double l_mean = (one.l + two.l) / 2.0;
    double cp_mean = (cp1 + cp2) / 2.0;
    // If either colour is grey its hue is 0, so the plain sum is already the other's hue and is
    // not halved.
    double hp_mean = hp1 + hp2;
    if (cp1 * cp2 != 0) {
        // Hues more than 180 apart are averaged across 0: 300 and 20 give (320 + 360) / 2 = 340,
        // not 160.
        if (std::abs(hp1 - hp2) <= 180) hp_mean /= 2.0;
        else hp_mean = hp_mean < 360 ? (hp_mean + 360) / 2.0 : (hp_mean - 360) / 2.0;
    }
    double t = 1.0 - 0.17 * std::cos(radians(hp_mean - 30)) + 0.24 * std::cos(radians(2 * hp_mean)) +
               0.32 * std::cos(radians(3 * hp_mean + 6)) - 0.20 * std::cos(radians(4 * hp_mean - 63));
    double d_theta = 30.0 * std::exp(-std::pow((hp_mean - 275.0) / 25.0, 2.0));
    double cp7 = std::pow(cp_mean, 7.0);
    double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
    double l50 = (l_mean - 50.0) * (l_mean - 50.0);
    double sl = 1.0 + 0.015 * l50 / std::sqrt(20.0 + l50);
    double sc = 1.0 + 0.045 * cp_mean;
    double sh = 1.0 + 0.015 * cp_mean * t;
    double rt = -std::sin(radians(2.0 * d_theta)) * rc;
    double tl = dl / sl, tc = dc / sc, th = dH / sh;
    // The last term can be negative, but `rt` stays within 2 sin 60°, about 1.73, either way;
    // below 2 it cannot pull the sum under zero.
    return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

namespace {

LinearColour linear_entry(int index) {
    objfile::Colour c = objfile::colour_of(index);
    return {srgb_to_linear(c.red), srgb_to_linear(c.green), srgb_to_linear(c.blue)};
}

}  // namespace

std::optional<NamedMaterial> material_from_name(std::string_view name) {
    name = without_copy_suffix(name);
    NamedMaterial material;
    if (name.starts_with("tmap_")) {
        std::string_view rest = name.substr(5);
        std::size_t end = rest.find("_colour_");
        if (end == std::string_view::npos) return std::nullopt;
        auto tmap = integer<std::int32_t>(rest.substr(0, end));
        if (!tmap) return std::nullopt;
        material.tmap = *tmap;
        // Skips only the underscore, so "tmap_3_colour_16" goes on as "colour_16" and both forms
        // share the check below.
        name = rest.substr(end + 1);
    }
    if (!name.starts_with("colour_")) return std::nullopt;
    auto colour = integer<int>(name.substr(7));
    // Checked as an int, since narrowing first would turn 256 into 0.
    if (!colour || *colour < 0 || *colour > 255) return std::nullopt;
    material.colour = static_cast<std::uint8_t>(*colour);
    return material;
}

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double ciede2000(const LinearColour& a, const LinearColour& b) { return ciede2000(lab_of(a), lab_of(b)); }

NearestEntry nearest_entry(const LinearColour& colour) {
    Lab target = lab_of(colour);
    NearestEntry best{-1, 0};
    for (int index = 0; index < 256; ++index) {
        if (objfile::is_filler_entry(index)) continue;
        double d = ciede2000(target, lab_of(linear_entry(index)));
        // The index -1 lets the first candidate in whatever its difference; the starting
        // difference 0 would otherwise beat them all.
        if (best.index < 0 || d < best.difference) best = {index, d};
    }
    return best;
}

}  // namespace meshimport
