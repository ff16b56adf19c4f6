#include "meshconv/blocks.hpp"

#include <algorithm>
#include <vector>

#include "objfile/fatal.hpp"

namespace meshconv {

const std::string changed_input_error = "3do file changed during the conversion\n";
const std::string output_write_error = "Couldn't write 3DV.TXT\n";

namespace {

constexpr std::size_t vertex_buffer_size = 512 * 1024;
constexpr std::size_t face_buffer_size = 256 * 1024;
constexpr std::size_t colour_buffer_size = 256 * 1024;

constexpr auto size_of(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

}  // namespace

BlockSizes::BlockSizes() {
    for (int c = 0; c < 256; ++c)
        colour_line_bytes_[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(colour_line(colour_of(c)).size());
}

void BlockSizes::vertex_table(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end) {
    constexpr std::size_t entries_per_read = 4096;
    std::vector<unsigned char> entries(entries_per_read * objfile::vertex_entry_size);
    std::int64_t whole_entries = (end - start) / objfile::vertex_entry_size;
    std::vector<std::uint8_t> lengths;
    bool all_narrow = true;
    for (std::int64_t k = 0; k < whole_entries; k += entries_per_read) {
        auto n = static_cast<std::size_t>(std::min<std::int64_t>(entries_per_read, whole_entries - k));
        std::int64_t at = start + k * objfile::vertex_entry_size;
        if (fd.read_at(at, entries.data(), n * objfile::vertex_entry_size) < n * objfile::vertex_entry_size) return;
        for (std::size_t i = 0; i < n; ++i) {
            auto vertex = objfile::VertexEntry::decode(entries.data() + i * objfile::vertex_entry_size);
            auto length = static_cast<std::uint8_t>(vertex_line_bytes(vertex));
            if (length != narrow_vertex_line) all_narrow = false;
            if (lengths.size() < max_kept_lengths) lengths.push_back(length);
        }
        // A table that is not all narrow and longer than the lengths kept
        // needs no more reading.
        if (!all_narrow && lengths.size() == max_kept_lengths) break;
    }
    table_start_ = start;
    if (all_narrow) {
        narrow_table_bytes_ = static_cast<std::uint64_t>(whole_entries * objfile::vertex_entry_size);
    } else {
        lengths.shrink_to_fit();
        table_lengths_ = std::move(lengths);
    }
}

void BlockSizes::count_longer_corners(std::int64_t corners) {
    while (corners > 0) {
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

std::int64_t BlockSizes::vertices() const { return size_of(vertex_opener) + vertices_ + size_of(block_closer); }
std::int64_t BlockSizes::faces() const { return size_of(faces_opener) + faces_ + size_of(block_closer); }
std::int64_t BlockSizes::colours() const { return size_of(colours_opener) + colours_ + size_of(block_closer); }

Layout::Layout(std::int64_t nvertices_, std::int64_t nfaces_, const BlockSizes& sizes)
    : nvertices(nvertices_), nfaces(nfaces_), shell_line(meshconv::shell_line(nvertices_, nfaces_)),
      vertices{size_of(shell_line), sizes.vertices()},
      faces{vertices.offset + vertices.length, sizes.faces()},
      colours{faces.offset + faces.length, sizes.colours()},
      closer_at(colours.offset + colours.length), total(closer_at + size_of(block_closer)) {}

BlockWriter::Block::Block(int fd, Layout::Region region, const std::string& label, std::string_view opener,
                          std::size_t buffer)
    : sink(fd, region.offset, region.length, changed_input_error),
      text(sink, "Couldn't write " + label + "\n", buffer, objfile::OutBuffer::Writing::by_caller) {
    text.put(opener);
}

void BlockWriter::Block::finish() {
    text.put(block_closer);
    text.flush();
    if (!sink.full()) objfile::fatalexit(changed_input_error);
}

BlockWriter::BlockWriter(int fd, const Layout& layout)
    : fd_(fd), layout_(layout),
      vertices_(fd, layout.vertices, "3DV.V", vertex_opener, vertex_buffer_size),
      faces_(fd, layout.faces, "3DV.F", faces_opener, face_buffer_size),
      colours_(fd, layout.colours, "3DV.C", colours_opener, colour_buffer_size) {
    for (int c = 0; c < 256; ++c) {
        // Colour components lie between 0 and 1: every line is 28 characters.
        std::string line = colour_line(colour_of(c));
        ColourLine& kept = colour_lines_[static_cast<std::size_t>(c)];
        kept.text = {};
        line.copy(kept.text.data(), kept.text.size());
        kept.length = line.size();
    }
}

void BlockWriter::finish(std::int64_t nvertices, std::int64_t nfaces) {
    if (nvertices != layout_.nvertices || nfaces != layout_.nfaces) objfile::fatalexit(changed_input_error);
    vertices_.finish();
    faces_.finish();
    colours_.finish();
    if (!write_all_at(fd_, 0, layout_.shell_line) || !write_all_at(fd_, layout_.closer_at, block_closer))
        objfile::fatalexit(output_write_error);
}

}  // namespace meshconv
