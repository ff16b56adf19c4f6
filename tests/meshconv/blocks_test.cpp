#include "meshconv/blocks.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "objfile/fatal.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

using namespace meshconv;
using objbuild::ObjBuilder;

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
    sizes.record_at(0, 0, 0);
    put_faces(sizes, measured);
    Layout layout(corner_count(measured), static_cast<std::int64_t>(measured.size()), sizes);
    Written result;
    try {
        BlockWriter writer(fd);
        auto stops = sizes.stops(0, layout.nvertices, layout.nfaces);
        Layout::Part whole = layout.part(stops.front(), stops.back());
        writer.start(whole);
        put_faces(writer, written);
        writer.finish(whole, corner_count(written), static_cast<std::int64_t>(written.size()));
        write_frame(fd, layout);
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

// The line lengths of the vertex table, measured once at the start, give
// the sizes that measuring each corner's entry gives: for entries on the
// table's grid, beside it and beyond it, in tables all narrow, mixed, and
// longer than the lengths kept.
TEST(MeshconvBlocks, VertexTableLengthsMeasureAsEachEntry) {
    testsupport::ScratchDir dir;
    std::uint64_t state = 3;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::int32_t>(state >> 32);
    };
    for (std::int32_t entries : {50, 3000, 530000}) {
        for (bool mixed : {false, true}) {
            ObjBuilder file;
            for (std::int32_t k = 0; k < entries; ++k) {
                // Narrow values, and in a mixed table now and then one over
                // the whole range.
                auto value = [&] { return mixed && next() % 7 == 0 ? next() : next() % 9999949; };
                file.vertex(value(), value(), value());
            }
            file.record(1, {0, 0, 0});
            std::string path = dir.file("v.3do");
            file.write(path);
            auto fd = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
            const std::int64_t start = objfile::header_size;
            const std::int64_t end = start + std::int64_t{entries} * objfile::vertex_entry_size;

            BlockSizes with_table, each_entry;
            with_table.vertex_table(*fd, start, end);
            for (int i = 0; i < 20000; ++i) {
                auto entry = static_cast<std::uint32_t>(next()) % static_cast<std::uint32_t>(entries + 5);
                std::int64_t position = start + std::int64_t{entry} * objfile::vertex_entry_size + (i % 5 == 0 ? 4 : 0);
                unsigned char raw[objfile::vertex_entry_size] = {};
                fd->read_at(position, raw, sizeof raw);
                auto vertex = objfile::VertexEntry::decode(raw);
                for (BlockSizes* sizes : {&with_table, &each_entry})
                    if (!sizes->vertex_line_at(position)) sizes->vertex_line(position, vertex);
            }
            EXPECT_EQ(with_table.vertices(), each_entry.vertices()) << entries << " entries, mixed " << mixed;
        }
    }
}

namespace {

// Hands `text` one face whose corners use the entries at `positions` of
// `fd`, as the record pass does.
template <class Text>
void put_corners(Text& text, objfile::BufferedFile& fd, const std::vector<std::int64_t>& positions) {
    text.face(5, static_cast<std::int64_t>(positions.size()));
    for (std::int64_t position : positions) {
        text.corner();
        if (text.vertex_line_at(position)) continue;
        unsigned char raw[objfile::vertex_entry_size] = {};
        fd.read_at(position, raw, sizeof raw);
        text.vertex_line(position, objfile::VertexEntry::decode(raw));
    }
    text.face_end();
}

// Writes that face, as `sizes` measured it, with a writer that has `table`;
// gives the file.
std::string write_corners(objfile::BufferedFile& fd, const BlockSizes& sizes,
                          const std::vector<std::int64_t>& positions, const VertexTableLines& table) {
    testsupport::ScratchDir dir;
    std::string path = dir.file("out.3DV");
    int out = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(out, 0);
    Layout layout(static_cast<std::int64_t>(positions.size()), 1, sizes);
    auto stops = sizes.stops(0, layout.nvertices, layout.nfaces);
    Layout::Part whole = layout.part(stops.front(), stops.back());
    BlockWriter writer(out, table);
    writer.start(whole);
    put_corners(writer, fd, positions);
    writer.finish(whole, layout.nvertices, layout.nfaces);
    write_frame(out, layout);
    ::close(out);
    auto bytes = objbuild::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The lines of a small vertex table, formatted once before the pass, are
// those that formatting each corner's entry gives: with them the writer
// writes the file that it writes without them, for corners on the table's
// entries, beside them and beyond the table, and for values of every width
// and rounding. A table whose lines would take more memory keeps none.
TEST(MeshconvBlocks, TableLinesWriteAsEachEntry) {
    // Values at the ends of the field widths and of the range, ties of the
    // rounding, and any others, some of them small.
    const std::int32_t values[] = {0, -10, 50, -50, 150, 99999949, 99999950, -9999949, -9999950,
                                   2147483647, INT32_MIN, 123456789, -123456789};
    std::mt19937 random(2024);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    auto value = [&] {
        std::uint32_t kind = random() % 4;
        return kind == 0 ? values[random() % std::size(values)] : any(random) >> (kind == 1 ? 12 : 0);
    };
    const std::int32_t entries = 3000;
    ObjBuilder file;
    for (std::int32_t k = 0; k < entries; ++k) file.vertex(value(), value(), value(), any(random));
    file.record(1, {0, 0, 0});
    testsupport::ScratchDir dir;
    const std::string path = dir.file("v.3do");
    file.write(path);
    auto fd = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    const std::int64_t start = objfile::header_size;

    // On the table's entries, beside them and beyond the table.
    std::vector<std::int64_t> positions;
    for (int i = 0; i < 20000; ++i) {
        std::int64_t entry = random() % (entries + 5);
        positions.push_back(start + entry * objfile::vertex_entry_size + (i % 7 == 0 ? 8 : 0));
    }
    const std::int64_t end = start + std::int64_t{entries} * objfile::vertex_entry_size;
    BlockSizes sizes;
    sizes.record_at(0, 0, 0);
    sizes.vertex_table(*fd, start, end);
    ASSERT_NE(sizes.table_lines().length(start), 0u) << "the lines of the table were not kept";
    put_corners(sizes, *fd, positions);
    std::string with_table = write_corners(*fd, sizes, positions, sizes.table_lines());
    EXPECT_EQ(with_table, write_corners(*fd, sizes, positions, no_table_lines));

    // Lines of the widest numbers, a few more than fit.
    ObjBuilder wide_file;
    const std::int64_t wide_entries = VertexTableLines::max_text / (3 * 10 + 7) + 1;
    for (std::int64_t k = 0; k < wide_entries; ++k) wide_file.vertex(INT32_MIN, INT32_MIN, INT32_MIN);
    wide_file.record(1, {0, 0, 0});
    wide_file.write(dir.file("wide.3do"));
    auto wide_fd = objfile::BufferedFile::open(dir.file("wide.3do"), objfile::BufferedFile::Access::read_only);
    VertexTableLines too_large;
    EXPECT_FALSE(too_large.read(*wide_fd, start, start + wide_entries * objfile::vertex_entry_size));
    EXPECT_EQ(too_large.length(start), 0u);
}
