// Colour matching: material names of the exports' form, the CIEDE2000
// difference against published reference pairs, and the nearest entry.
#include "meshimport/colour_match.hpp"

#include <gtest/gtest.h>

#include "objfile/colour_table.hpp"

using namespace meshimport;

namespace {

// An accepted name may carry a dot and digits at its end, which are dropped, and a tmap part in
// front, which may be negative. Colours end at 255 and the tmap number at the largest signed
// 32-bit value, so 2147483647 is read and 2147483648 makes the whole name fail.
TEST(MeshimportColours, NamesOfTheExportsGiveColourAndTextureMap) {
    struct Case { const char* name; int colour; std::optional<std::int32_t> tmap; };
    const Case named[] = {
        {"colour_0", 0, std::nullopt},          {"colour_255", 255, std::nullopt},
        {"colour_5.001", 5, std::nullopt},      {"tmap_7_colour_12", 12, 7},
        {"tmap_-3_colour_1.012", 1, -3},        {"tmap_2147483647_colour_9", 9, 2147483647},
    };
    for (const Case& c : named) {
        auto m = material_from_name(c.name);
        // Stops here on an empty result, because the next two lines dereference it.
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->colour, c.colour) << c.name;
        EXPECT_EQ(m->tmap, c.tmap) << c.name;
    }
    for (const char* other : {"colour_256", "colour_-1", "colour_", "colour_5x", "Colour_5", "colour_5.", "colour_5.a",
                              "tmap_7_colour_", "tmap__colour_1", "tmap_2147483648_colour_1", "tmap_7colour_1",
                              "colour_+5", "Material.001", ""})
        EXPECT_FALSE(material_from_name(other)) << other;
}

TEST(MeshimportColours, Ciede2000OfReferencePairs) {
    // Pairs from the reference data of Sharma, Wu and Dalal (2005).
    struct Case { Lab one, two; double difference; };
    const Case cases[] = {
        {{50.0, 2.6772, -79.7751}, {50.0, 0.0, -82.7485}, 2.0425},
        {{50.0, 0.0, 0.0}, {50.0, -1.0, 2.0}, 2.3669},
        {{50.0, 2.49, -0.001}, {50.0, -2.49, 0.0009}, 7.1792},
        {{50.0, 2.5, 0.0}, {73.0, 25.0, -18.0}, 27.1492},
        {{50.0, 2.5, 0.0}, {58.0, 24.0, 15.0}, 19.4535},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    };
    for (const Case& c : cases) {
        // The tolerance is half a unit of the fourth decimal, the precision of the listed
        // differences. Both orders are tried because the difference must be symmetric.
        EXPECT_NEAR(ciede2000(c.one, c.two), c.difference, 0.00005);
        EXPECT_NEAR(ciede2000(c.two, c.one), c.difference, 0.00005);
    }
}

TEST(MeshimportColours, EveryTableColourFindsItselfOrAnEqualEarlierEntry) {
    for (int index = 0; index < 256; ++index) {
        if (objfile::is_filler_entry(index)) continue;
        objfile::Colour c = objfile::colour_of(index);
        // Table colours are sRGB values, while the search takes linear ones.
        NearestEntry nearest = nearest_entry({srgb_to_linear(c.red), srgb_to_linear(c.green), srgb_to_linear(c.blue)});
        // Where entries share a colour the lowest index wins, so the answer may lie before this
        // index but not after it.
        EXPECT_LE(nearest.index, index);
        // Compared exactly, since a tolerance would let a close neighbour pass for the entry
        // itself.
        EXPECT_EQ(nearest.difference, 0.0) << index;
        objfile::Colour found = objfile::colour_of(nearest.index);
        EXPECT_TRUE(found.red == c.red && found.green == c.green && found.blue == c.blue) << index;
    }
    // The filler magenta is never chosen.
    NearestEntry magenta = nearest_entry({srgb_to_linear(0.988), 0.0, srgb_to_linear(0.988)});
    EXPECT_FALSE(objfile::is_filler_entry(magenta.index));
}

}  // namespace
