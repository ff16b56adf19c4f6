#include "meshconv/blocks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "objfile/fatal.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using namespace meshconv;

namespace {

struct Face {
    std::int32_t colour;
    std::vector<objfile::VertexEntry> corners;
};

std::int64_t corner_count(const std::vector<Face>& faces) {
    std::int64_t n = 0;
    for (const Face& f : faces) n += static_cast<std::int64_t>(f.corners.size());
    return n;
}

// Hands `faces` to `text` as the record pass does, each corner's vertex
// entry at a position of its own.
template <class Text>
void put_faces(Text& text, const std::vector<Face>& faces) {
    std::int64_t position = 0;
    for (const Face& f : faces) {
        text.face(f.colour, static_cast<std::int64_t>(f.corners.size()));
        for (const objfile::VertexEntry& v : f.corners) {
            text.corner();
            if (!text.vertex_line_at(position)) text.vertex_line(position, v);
            position += objfile::vertex_entry_size;
        }
        text.face_end();
    }
}

struct Written {
    std::string failure;  // empty when the blocks were written
    std::string text;     // the file
};

// Measures `measured`, then writes `written` into a file laid out for it
// and finishes with `written`'s totals.
Written write_blocks(const std::vector<Face>& measured, const std::vector<Face>& written) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("out.3DV");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    BlockSizes sizes;
    put_faces(sizes, measured);
    Layout layout(corner_count(measured), static_cast<std::int64_t>(measured.size()), sizes);
    Written result;
    try {
        BlockWriter writer(fd, layout);
        put_faces(writer, written);
        writer.finish(corner_count(written), static_cast<std::int64_t>(written.size()));
    } catch (const objfile::Fatal& failure) {
        result.failure = failure.message();
    }
    ::close(fd);
    auto bytes = objbuild::read_file(path);
    result.text.assign(bytes.begin(), bytes.end());
    if (result.failure.empty()) {
        EXPECT_EQ(static_cast<std::int64_t>(result.text.size()), layout.total);
    }
    return result;
}

const objfile::VertexEntry unit{0, 100000, 100000, 100000, 0};
const objfile::VertexEntry wide{0, 100000000, -10000000, 0, 0};

}  // namespace

TEST(MeshconvBlocks, EachBlockIsWrittenIntoItsMeasuredPlace) {
    // 12 corners, so that corner numbers of one face grow a digit.
    std::vector<Face> faces = {{51, std::vector<objfile::VertexEntry>(12, unit)}, {16, {wide}}, {307, {}}};
    Written w = write_blocks(faces, faces);
    ASSERT_EQ(w.failure, "");
    std::string vertex_lines;
    for (int k = 0; k < 12; ++k) vertex_lines += "(   1.000   1.000   1.000 )\n";
    EXPECT_EQ(w.text,
              "shell {; Vertices = 13, Faces = 3\n"
              "vertex {\n" + vertex_lines + "( 1000.000 -100.000   0.000 )\n}\n"
              "faces {\n12 0 1 2 3 4 5 6 7 8 9 10 11\n1 12\n0\n}\n"
              "face_colors {\n"
              "(   0.988   0.204   0.204 )\n(   0.988   0.988   0.988 )\n(   0.988   0.204   0.204 )\n"
              "}\n}\n");
}

// What the second pass writes differs from what the first measured only
// when the object file changed in between: text of other lengths or totals
// fails the conversion. Text of the same lengths and totals is written
// whole by the second pass, so the file is the conversion of what it read.
TEST(MeshconvBlocks, TextOtherThanMeasuredFails) {
    const std::vector<Face> measured = {{51, {unit, unit, unit}}, {16, {unit}}};
    const std::pair<const char*, std::vector<Face>> cases[] = {
        {"a corner more", {{51, {unit, unit, unit, unit}}, {16, {unit}}}},
        {"a corner fewer", {{51, {unit, unit}}, {16, {unit}}}},
        {"a face fewer", {{51, {unit, unit, unit}}}},
        {"a wider vertex line", {{51, {unit, wide, unit}}, {16, {unit}}}},
    };
    for (const auto& [name, written] : cases) {
        EXPECT_EQ(write_blocks(measured, written).failure, changed_input_error) << name;
    }
    const std::vector<Face> same_lengths = {{51, {unit, unit}}, {16, {unit, unit}}};
    Written w = write_blocks(measured, same_lengths);
    EXPECT_EQ(w.failure, "");
    EXPECT_EQ(w.text, write_blocks(same_lengths, same_lengths).text);
}
