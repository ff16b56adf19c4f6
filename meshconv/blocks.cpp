/*
 * Measures the text of a 3DV file's three blocks, works out where it lies in the file, and writes
 * it there. BlockSizes adds up line lengths during a walk over the records and notes stopping
 * points; Layout turns the sums into offsets and cuts out the part between two such points;
 * BlockWriter fills one part at a time, and write_frame adds the lines around the blocks. Counting
 * and writing must agree to the byte: BlockWriter ends the conversion when a region is not exactly
 * full.
 */
#include "meshconv/blocks.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "objfile/fatal.hpp"

namespace meshconv {

const std::string changed_input_error = "3do file changed during the conversion\n";
const std::string output_write_error = "Couldn't write 3DV.TXT\n";

namespace {

// Several writers may work at once: their buffers stay small.
constexpr std::size_t vertex_buffer_size = 128 * 1024;
constexpr std::size_t face_buffer_size = 64 * 1024;
constexpr std::size_t colour_buffer_size = 64 * 1024;

constexpr auto size_of(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

}  // namespace

BlockSizes::BlockSizes(std::int64_t stride) : stride_(stride) {
    // face() indexes by the low byte of a colour, so 256 lengths cover whatever value it is given.
    for (int c = 0; c < 256; ++c)
        colour_line_bytes_[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(colour_line(colour_of(c)).size());
}

void BlockSizes::vertex_table(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end) {
    table_lines_.read(fd, start, end);
    std::vector<std::uint8_t> lengths;
    bool all_narrow = true;
    bool whole = read_vertex_entries(fd, start, end, [&](const objfile::VertexEntry& vertex) {
        auto length = static_cast<std::uint8_t>(vertex_line_bytes(vertex));
        if (length != narrow_vertex_line) all_narrow = false;
        if (lengths.size() < max_kept_lengths) lengths.push_back(length);
        // A table that is not all narrow and longer than the lengths kept
        // needs no more reading.
        return all_narrow || lengths.size() < max_kept_lengths;
    });
    // After an incomplete read both forms of the table stay empty, and vertex_line_at turns to
    // lengths_ for the position.
    if (!whole) return;
    table_start_ = start;
    if (all_narrow) {
        // The division drops a partial entry at the end, so that vertex_line_at does not count it
        // as a narrow line.
        std::int64_t whole_entries = (end - start) / objfile::vertex_entry_size;
        narrow_table_bytes_ = static_cast<std::uint64_t>(whole_entries * objfile::vertex_entry_size);
    } else {
        lengths.shrink_to_fit();
        table_lengths_ = std::move(lengths);
    }
}

// Takes the corners in runs of equal text length. From number 8, five corners first give 2 * 2
// bytes for 8 and 9; at 10 the length becomes 3 and the next limit 100, and the other three give 9
// bytes: 13 in all.
void BlockSizes::count_longer_corners(std::int64_t corners) {
    while (corners > 0) {
        // This is 0 when face() stopped exactly at the limit; the first round then only raises the
        // length.
        std::int64_t shorter = std::min(corners, next_longer_ - corner_number_);
        faces_ += shorter * corner_text_;
        corner_number_ += shorter;
        corners -= shorter;
        if (corner_number_ == next_longer_) {
            ++corner_text_;
            next_longer_ *= 10;
        }
    }
}

void BlockSizes::add_stop(std::int64_t position, std::int64_t nvertices, std::int64_t nfaces) {
    if (stops_.size() == max_stops) {
        std::size_t kept = 0;
        // Even indexes stay, so the first stop survives each thinning and the first part still
        // begins at the first record. Of 1024 stops 512 remain.
        for (std::size_t k = 0; k < stops_.size(); k += 2) stops_[kept++] = stops_[k];
        stops_.resize(kept);
        stride_ *= 2;
    }
    stops_.push_back({position, vertices_, faces_, colours_, nvertices, nfaces});
    // Counted from the stop just added, not from a fixed grid, because records seldom fall on
    // exact multiples of the stride.
    next_stop_ = stride_ > 0 ? stops_.back().input + stride_ : std::numeric_limits<std::int64_t>::max();
}

std::vector<StoppingPoint> BlockSizes::stops(std::int64_t input_end, std::int64_t nvertices, std::int64_t nfaces) const {
    std::vector<StoppingPoint> points = stops_;
    // With the end added, neighbouring points bound the parts without a gap: three stops give
    // three parts.
    if (!points.empty()) points.push_back({input_end, vertices_, faces_, colours_, nvertices, nfaces});
    return points;
}

std::int64_t BlockSizes::vertices() const { return size_of(vertex_opener) + vertices_ + size_of(block_closer); }
std::int64_t BlockSizes::faces() const { return size_of(faces_opener) + faces_ + size_of(block_closer); }
std::int64_t BlockSizes::colours() const { return size_of(colours_opener) + colours_ + size_of(block_closer); }

// Members are initialised in the order the header declares them, and each offset reads members set
// before it, so the declarations must keep that order.
Layout::Layout(std::int64_t nvertices_, std::int64_t nfaces_, const BlockSizes& sizes)
    : nvertices(nvertices_), nfaces(nfaces_), shell_line(meshconv::shell_line(nvertices_, nfaces_)),
      vertices{size_of(shell_line), sizes.vertices()},
      faces{vertices.offset + vertices.length, sizes.faces()},
      colours{faces.offset + faces.length, sizes.colours()},
      closer_at(colours.offset + colours.length), total(closer_at + size_of(block_closer)) {}

Layout::Part Layout::part(const StoppingPoint& from, const StoppingPoint& to) const {
    auto region = [](const Region& block, std::string_view opener, std::int64_t start, std::int64_t end) {
        // Stopping points count from after the opener. For a block at 100 with a 10-byte opener,
        // counts 50 and 80 give offset 160 and length 30.
        return Region{block.offset + size_of(opener) + start, end - start};
    };
    return {from.input,
            to.input,
            region(vertices, vertex_opener, from.vertices, to.vertices),
            region(faces, faces_opener, from.faces, to.faces),
            region(colours, colours_opener, from.colours, to.colours),
            from.nvertices,
            to.nvertices - from.nvertices,
            to.nfaces - from.nfaces};
}

namespace {

const std::string vertex_write_error = "Couldn't write 3DV.V\n";
const std::string face_write_error = "Couldn't write 3DV.F\n";
const std::string colour_write_error = "Couldn't write 3DV.C\n";

void write_or_fail(int fd, std::int64_t offset, std::string_view text, const std::string& failure) {
    if (!write_all_at(fd, offset, text)) objfile::fatalexit(failure);
}

}  // namespace

// Touches only bytes outside the parts' regions, so it may run before or after the parts are
// written.
void write_frame(int fd, const Layout& layout) {
    const struct {
        const Layout::Region& region;
        std::string_view opener;
        const std::string& failure;
    } blocks[] = {{layout.vertices, vertex_opener, vertex_write_error},
                  {layout.faces, faces_opener, face_write_error},
                  {layout.colours, colours_opener, colour_write_error}};
    for (const auto& b : blocks) {
        write_or_fail(fd, b.region.offset, b.opener, b.failure);
        write_or_fail(fd, b.region.offset + b.region.length - size_of(block_closer), block_closer, b.failure);
    }
    write_or_fail(fd, 0, layout.shell_line, output_write_error);
    write_or_fail(fd, layout.closer_at, block_closer, output_write_error);
}

// The sink starts with an empty region; start() must aim it before text is put.
BlockWriter::Block::Block(int fd, const std::string& failure, std::size_t buffer)
    : sink(fd, 0, 0, changed_input_error),
      text(sink, failure, buffer, objfile::OutBuffer::Writing::by_caller) {}

void BlockWriter::Block::finish() {
    // The sink sees buffered text only once it is flushed, so this comes before the check.
    text.flush();
    if (!sink.full()) objfile::fatalexit(changed_input_error);
}

// `table` is kept by reference and must outlive the writer.
BlockWriter::BlockWriter(int fd, const VertexTableLines& table)
    : vertices_(fd, vertex_write_error, vertex_buffer_size),
      faces_(fd, face_write_error, face_buffer_size),
      colours_(fd, colour_write_error, colour_buffer_size),
      table_(table) {
    for (int c = 0; c < 256; ++c) {
        // Colour components lie between 0 and 1: every line is 28 characters.
        std::string line = colour_line(colour_of(c));
        ColourLine& kept = colour_lines_[static_cast<std::size_t>(c)];
        // face() copies the whole array, so the bytes after the line need a defined value too.
        kept.text = {};
        line.copy(kept.text.data(), kept.text.size());
        kept.length = line.size();
    }
}

// The buffers must be empty here, as finish() leaves them, or text of the last part would land in
// the new regions.
void BlockWriter::start(const Layout::Part& part) {
    vertices_.sink.aim(part.vertices.offset, part.vertices.length);
    faces_.sink.aim(part.faces.offset, part.faces.length);
    colours_.sink.aim(part.colours.offset, part.colours.length);
    corners_ = CornerNumbers(part.first_corner);
}

void BlockWriter::finish(const Layout::Part& part, std::int64_t nvertices, std::int64_t nfaces) {
    // Wrong counts fail before the rest of the buffered text goes out.
    if (nvertices != part.nvertices || nfaces != part.nfaces) objfile::fatalexit(changed_input_error);
    vertices_.finish();
    faces_.finish();
    colours_.finish();
}

}  // namespace meshconv
