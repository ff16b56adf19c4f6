// mktrack DIR: writes the small track files of the editor's terminal tests.
//   track.3do    TREE placed three times between records of other kinds, and
//                HOUSE placed once; prints the file offsets of TREE's three
//                placement bodies, one a line, in file order
//   unknown.3do  a placement of HOUSE followed by a word whose mid bytes are
//                not 0, where the next record word is expected
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>

#include "objfile/format.hpp"
#include "tools/objbuild.hpp"

using objbuild::ObjBuilder;

namespace {

constexpr std::int32_t tree = -1;
constexpr std::int32_t house = -2;

// File offset of the next byte of the data area.
std::int64_t next_offset(const ObjBuilder& b, int names) {
    return objfile::header_size + std::int64_t{objfile::name_entry_length} * names +
           static_cast<std::int64_t>(b.data_size());
}

void write_track(const std::string& dir) {
    ObjBuilder b;
    b.mip("GRASS").pmp("SIGNS").tdo("TREE").tdo("HOUSE");
    constexpr int names = 4;
    b.vertex(-5000, 0, -5000).vertex(5000, 0, -5000).vertex(0, 800, 5000);
    b.record(4, {0, 2, 0});
    b.record(1, {2, 2, 0, 20, 40});
    auto place = [&](std::initializer_list<std::int32_t> body) {
        std::printf("%lld\n", static_cast<long long>(next_offset(b, names) + objfile::record_word_size));
        b.record(15, body);
    };
    place({1000, 2000, 3000, 10, 20, 30, tree});
    b.record(2, {1, 7, 2, 0, 20, 40});
    b.record(15, {111, 222, 333, 0, 0, 0, house});
    place({-400, 500, -600, 45, -5, 5, tree});
    b.record(11, {2, 111, 222});
    place({7, 8, 9, 90, 1, 2, tree});
    b.record(1, {12, 2, 40, 20, 0});
    b.write(dir + "/track.3do");
}

void write_unknown(const std::string& dir) {
    ObjBuilder()
        .tdo("TREE")
        .tdo("HOUSE")
        .vertex(0, 0, 0)
        .record(15, {1, 2, 3, 4, 5, 6, house})
        .word(0x80010001u)
        .write(dir + "/unknown.3do");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mktrack DIR\n");
        return 2;
    }
    try {
        write_track(argv[1]);
        write_unknown(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mktrack: %s\n", e.what());
        return 1;
    }
    return 0;
}
