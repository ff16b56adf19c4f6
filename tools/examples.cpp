#include "tools/examples.hpp"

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

ObjBuilder track() {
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
        .record(4, {0, 2, 0})
        .record(1, {2, 3, 0, 20, 40, 60})
        .record(3, {0, 64, 0})
        .record(15, {10000, 0, 5000, 0, 0, 0, -1})
        .record(2, {1, 7, 2, 0, 20, 80})
        .record(15, {-20000, 0, 12000, 90, 0, 0, -1})
        .record(15, {0, 0, -30000, 0, 0, 0, -2})
        .record(1, {12, 2, 20, 40, 80})
        .record(15, {25000, 0, 25000, 180, 5, -5, -1});
}

}  // namespace objbuild::examples
