// The three blocks of a 3DV file (vertex, faces, face_colors), as the
// record pass makes them: first only measured, so that the place of every
// part of the file is known, then written straight into those places.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "meshconv/outfiles.hpp"
#include "meshconv/threedv.hpp"
#include "meshconv/vertex_lines.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// A place where the record pass read a record word, with what it had
// converted before it: the bytes of each block's lines (openers aside) and
// the corners and faces.
struct StoppingPoint {
    std::int64_t input;
    std::int64_t vertices, faces, colours;
    std::int64_t nvertices, nfaces;
};

// Text for the record pass that is only counted: the byte length of each
// block, opening and closing lines included, and the stopping points of the
// pass about every `stride` bytes of input (the first at the first record),
// where the writing can be split.
class BlockSizes {
public:
    // A stride of 0 keeps the first stopping point only.
    explicit BlockSizes(std::int64_t stride = 0);

    void record_at(std::int64_t position, std::int64_t nvertices, std::int64_t nfaces) {
        if (position >= next_stop_) add_stop(position, nvertices, nfaces);
    }

    // Measures the line of every entry of the vertex table once: the
    // corners that use the table's entries are then measured without a look
    // at their entry. A table whose lines all have the narrow length is
    // told by its size alone; of another one the line lengths of the first
    // `max_kept_lengths` entries are kept. The lines of a small table are
    // formatted as well, for the writers (`VertexTableLines`).
    void vertex_table(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end);
    // The lines of the vertex table, when it was small enough.
    const VertexTableLines& table_lines() const { return table_lines_; }
    // The corner numbers of a face are known from its corner count, so
    // the face line is measured here at once.
    void face(std::int32_t colour, std::int64_t corners) {
        colours_ += colour_line_bytes_[static_cast<std::uint8_t>(colour)];
        faces_ += static_cast<std::int64_t>(decimal_length(corners)) + 1;  // and the line end
        if (corners <= 0) return;
        if (corner_number_ + corners <= next_longer_) {
            faces_ += corners * corner_text_;
            corner_number_ += corners;
        } else {
            count_longer_corners(corners);
        }
    }
    void corner() {}
    bool vertex_line_at(std::int64_t position) {
        auto in_table = static_cast<std::uint64_t>(position - table_start_);
        if (in_table % objfile::vertex_entry_size == 0) {
            if (in_table < narrow_table_bytes_) {
                vertices_ += narrow_vertex_line;
                return true;
            }
            std::uint64_t entry = in_table / objfile::vertex_entry_size;
            if (entry < table_lengths_.size()) {
                vertices_ += table_lengths_[entry];
                return true;
            }
        }
        std::size_t n = lengths_.find(position);
        vertices_ += static_cast<std::int64_t>(n);
        return n != 0;
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& vertex) {
        vertices_ += static_cast<std::int64_t>(lengths_.store(position, vertex));
    }
    void face_end() {}

    std::int64_t vertices() const;
    std::int64_t faces() const;
    std::int64_t colours() const;

    // The stopping points, then the end of a pass that ended at `input_end`
    // with these totals; none when the pass found no record.
    std::vector<StoppingPoint> stops(std::int64_t input_end, std::int64_t nvertices, std::int64_t nfaces) const;

private:
    void add_stop(std::int64_t position, std::int64_t nvertices, std::int64_t nfaces);

    // `corners` corner numbers, the longer ones among them included.
    void count_longer_corners(std::int64_t corners);

    // "( %7.3f %7.3f %7.3f )\n" with numbers that fill their fields exactly.
    static constexpr std::int64_t narrow_vertex_line = 28;

    // Up to 512 KiB of line lengths, a vertex table of 10 MiB.
    static constexpr std::size_t max_kept_lengths = 512 * 1024;

    std::array<std::uint8_t, 256> colour_line_bytes_;
    // The vertex table from `table_start_`: all entries with narrow lines,
    // `narrow_table_bytes_` of them, or else the first entries' line lengths
    // in `table_lengths_`; neither of them when both are empty. (The
    // lengths take less room than the lines' places in `table_lines_`, so
    // that more of them stay in the processor's cache.)
    VertexTableLines table_lines_;
    std::int64_t table_start_ = 0;
    std::uint64_t narrow_table_bytes_ = 0;
    std::vector<std::uint8_t> table_lengths_;
    VertexLineLengths lengths_;
    std::int64_t vertices_ = 0, faces_ = 0, colours_ = 0;
    // " %ld" of the next corner number, `corner_number_`, is `corner_text_`
    // bytes long, one more from number `next_longer_` on.
    std::int64_t corner_number_ = 0;
    std::int64_t corner_text_ = 2;
    std::int64_t next_longer_ = 10;
    // At most `max_stops` points: beyond, every other one is dropped and
    // the stride doubled, so that the list stays small at any file size.
    static constexpr std::size_t max_stops = 1024;
    std::int64_t stride_;
    std::int64_t next_stop_ = 0;
    std::vector<StoppingPoint> stops_;
};

// Where the parts of a 3DV file lie: the shell line, the three blocks one
// after another, the closing line of the shell.
struct Layout {
    Layout(std::int64_t nvertices, std::int64_t nfaces, const BlockSizes& sizes);

    struct Region {
        std::int64_t offset;
        std::int64_t length;
    };

    std::int64_t nvertices, nfaces;
    std::string shell_line;
    Region vertices, faces, colours;
    std::int64_t closer_at;
    std::int64_t total;  // the file's length

    // The stretch of the record pass from `from` to `to` and what it writes.
    struct Part {
        std::int64_t from, to;  // input positions
        Region vertices, faces, colours;
        std::int64_t first_corner;
        std::int64_t nvertices, nfaces;
    };
    Part part(const StoppingPoint& from, const StoppingPoint& to) const;
};

// Writes the shell line, the opening and closing line of each block and
// the closing line of the shell.
void write_frame(int fd, const Layout& layout);

// Text for the record pass that is written: the lines of a part of the
// pass, each block through a buffer of its own into the part's region of
// the 3DV file, `fd`. Text beyond a region, a region left short or counts
// other than the part's mean that the object file changed since it was
// measured; the conversion then fails. One writer serves part after part.
class BlockWriter {
public:
    // The corners that use an entry of `table` take its line from there.
    explicit BlockWriter(int fd, const VertexTableLines& table = no_table_lines);

    void start(const Layout::Part& part);
    // Writes out the part, once the pass over it has found `nvertices`
    // and `nfaces`.
    void finish(const Layout::Part& part, std::int64_t nvertices, std::int64_t nfaces);

    void face(std::int32_t colour, std::int64_t corners) {
        // A copy of the whole fixed-size text is cheaper than one of the
        // line's exact length.
        const ColourLine& line = colour_lines_[static_cast<std::uint8_t>(colour)];
        std::memcpy(colours_.text.reserve(line.text.size()), line.text.data(), line.text.size());
        colours_.text.commit(line.length);
        put_face_count(faces_.text, corners);
    }
    void corner() { corners_.put_next(faces_.text); }
    bool vertex_line_at(std::int64_t position) {
        return table_.put(vertices_.text, position) || lines_.put(vertices_.text, position);
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& vertex) {
        lines_.store(position, vertex);
        lines_.put(vertices_.text, position);
    }
    void face_end() { put_face_end(faces_.text); }
    void vertex_table(objfile::BufferedFile&, std::int64_t, std::int64_t) {}

private:
    struct Block {
        Block(int fd, const std::string& label, std::size_t buffer);
        void finish();

        RegionSink sink;
        objfile::OutBuffer text;
    };

    struct ColourLine {
        std::array<char, 32> text;
        std::size_t length;
    };

    Block vertices_, faces_, colours_;
    std::array<ColourLine, 256> colour_lines_;
    const VertexTableLines& table_;
    VertexLines lines_;
    CornerNumbers corners_;
};

// What a changed object file gives.
extern const std::string changed_input_error;
// A write of the 3DV file's own lines (the shell line, the closing line)
// that failed.
extern const std::string output_write_error;

}  // namespace meshconv
