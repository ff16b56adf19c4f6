#include "tools/examples.hpp"

#include <initializer_list>
#include <vector>

namespace objbuild::examples {

ObjBuilder demo() {
    return ObjBuilder()
        .tdo("CAR")
        .vertex(0, 0, 0, 0)
        .vertex(100, 0, 0, 0x00050003)
        .vertex(0, 100, 0, -1)
        .record(1, {5, 2, 0, 20, 40})
        .record(2, {7, 12, 2, 0, 20, 40})
        .record(15, {1000, 2000, 3000, 0, 90, 0, -1})
        .record(11, {2, 111, 222});
}

ObjBuilder cube() {
    return ObjBuilder()
        .mip("TEX")
        .vertex(0, 0, 0)
        .vertex(150000, 0, 0)
        .vertex(150000, 250000, -100000)
        .vertex(-1200, 250000, 0, 0x00100020)
        .record(4, {0, 51, 0})
        .record(1, {51, 3, 0, 20, 40, 60})
        .record(2, {7, 16, 2, 60, 40, 0});
}

// The ground, a textured grey triangle and a yellow one over it, and four
// placements of the tree and the house.
ObjBuilder track() {
    constexpr std::int32_t ground = 108, stone = 24, sign = 189;  // dark green, grey, yellow
    return ObjBuilder()
        .mip("GRASS")
        .pmp("SIGNS")
        .tdo("TREE")
        .tdo("HOUSE")
        .vertex(-50000, 0, -50000, 0)
        .vertex(50000, 0, -50000, 0x00000040)
        .vertex(50000, 0, 50000, 0x00400040)
        .vertex(-50000, 0, 50000, 0x00400000)
        .vertex(0, 20000, 0, 0x00200020)
        .record(4, {0, ground, 0})
        .record(1, {ground, 3, 0, 20, 40, 60})
        .record(3, {0, 64, 0})
        .record(15, {10000, 0, 5000, 0, 0, 0, -1})
        .record(2, {1, stone, 2, 0, 20, 80})
        .record(15, {-20000, 0, 12000, 90, 0, 0, -1})
        .record(15, {0, 0, -30000, 0, 0, 0, -2})
        .record(1, {sign, 2, 20, 40, 80})
        .record(15, {25000, 0, 25000, 180, 5, -5, -1});
}

namespace {

// Vertex offsets of the entries with these indices.
std::vector<std::int32_t> polygon(std::int32_t colour, std::initializer_list<std::int32_t> entries) {
    std::vector<std::int32_t> body{colour, static_cast<std::int32_t>(entries.size()) - 1};
    for (std::int32_t e : entries) body.push_back(20 * e);
    return body;
}

}  // namespace

// Y is up, as on the track; the tree stands 0.08 units tall.
ObjBuilder tree() {
    constexpr std::int32_t trunk = 68, crown = 106;  // brown, green
    ObjBuilder b;
    for (std::int32_t y : {0, 3000})  // trunk corners 0-3 below, 4-7 above
        b.vertex(-500, y, -500).vertex(500, y, -500).vertex(500, y, 500).vertex(-500, y, 500);
    b.vertex(-2500, 3000, -2500).vertex(2500, 3000, -2500).vertex(2500, 3000, 2500).vertex(-2500, 3000, 2500);
    b.vertex(0, 8000, 0);  // 12: the crown's tip
    for (std::int32_t k = 0; k < 4; ++k) b.record(1, polygon(trunk, {k, (k + 1) % 4, 4 + (k + 1) % 4, 4 + k}));
    b.record(1, polygon(crown, {11, 10, 9, 8}));
    for (std::int32_t k = 0; k < 4; ++k) b.record(1, polygon(crown, {8 + k, 8 + (k + 1) % 4, 12}));
    return b;
}

ObjBuilder house() {
    constexpr std::int32_t wall = 20, roof = 53, door = 70;  // grey, red, dark brown
    ObjBuilder b;
    for (std::int32_t y : {0, 3000})  // corners 0-3 on the ground, 4-7 under the roof
        b.vertex(-3000, y, -2000).vertex(3000, y, -2000).vertex(3000, y, 2000).vertex(-3000, y, 2000);
    b.vertex(-3000, 4500, 0).vertex(3000, 4500, 0);  // 8, 9: the ridge
    // 10-13: the door, a little in front of the wall, with its texture's corners.
    b.vertex(-600, 0, 2010, 0).vertex(600, 0, 2010, 63).vertex(600, 2000, 2010, 63 | 127 << 16);
    b.vertex(-600, 2000, 2010, 127 << 16);
    for (std::int32_t k = 0; k < 4; ++k) b.record(1, polygon(wall, {k, (k + 1) % 4, 4 + (k + 1) % 4, 4 + k}));
    b.record(1, polygon(roof, {5, 4, 8, 9}));
    b.record(1, polygon(roof, {7, 6, 9, 8}));
    b.record(1, polygon(wall, {4, 7, 8}));
    b.record(1, polygon(wall, {6, 5, 9}));
    std::vector<std::int32_t> door_body = polygon(door, {10, 11, 12, 13});
    door_body.insert(door_body.begin(), 3);  // texture map reference 3
    b.record(2, door_body);
    return b;
}

}  // namespace objbuild::examples
