// mkexamples DIR: writes the bundled example object files demo.3do,
// cube.3do and track.3do, and tree.3do and house.3do that the track places
// (tools/examples.hpp), into DIR.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/examples.hpp"

using namespace objbuild::examples;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    try {
        demo().write(dir + "/demo.3do");
        cube().write(dir + "/cube.3do");
        track().write(dir + "/track.3do");
        tree().write(dir + "/tree.3do");
        house().write(dir + "/house.3do");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkexamples: %s\n", e.what());
        return 1;
    }
    return 0;
}
