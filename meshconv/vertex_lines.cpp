/*
 * Turns vertex entries into their 3DV lines, or just the lengths of those, and keeps them by file
 * position: a whole table as one text with a list of line starts, single entries in hashed slots.
 */
#include "meshconv/vertex_lines.hpp"

#include "meshconv/threedv.hpp"

namespace meshconv {

const VertexTableLines no_table_lines;

bool VertexTableLines::read(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end) {
    static_assert(max_line >= vertex_line_length);
    std::int64_t entries = (end - start) / objfile::vertex_entry_size;
    // At 28 bytes or more a line, more than 74898 entries cannot fit, so such a table is refused
    // before anything is allocated or read.
    if (entries > static_cast<std::int64_t>(max_text / min_line)) return false;
    // The pages of the text beyond the lines written take no memory.
    auto texts = std::make_unique_for_overwrite<char[]>(max_text + max_line);
    std::vector<std::uint32_t> begins{0};
    begins.reserve(static_cast<std::size_t>(entries) + 1);
    bool whole = read_vertex_entries(fd, start, end, [&](const objfile::VertexEntry& vertex) {
        char* line_end = format_vertex_line(texts.get() + begins.back(), vertex);
        begins.push_back(static_cast<std::uint32_t>(line_end - texts.get()));
        // Stopping here keeps every line's start within `max_text`, so the spare `max_line` bytes
        // hold the last line written.
        return begins.back() <= max_text;
    });
    // A stop for size also returns true, so the size is tested again; the members change only
    // after this.
    if (!whole || begins.back() > max_text) return false;
    start_ = start;
    entries_ = begins.size() - 1;
    begins_ = std::move(begins);
    texts_ = std::move(texts);
    return true;
}

void VertexLines::store(std::int64_t position, const objfile::VertexEntry& vertex) {
    static_assert(max_line >= vertex_line_length);
    if (positions_.empty()) {
        // Slots filled with 0 would pass for a stored entry at position 0.
        positions_.assign(recent_slots, no_position);
        lengths_.resize(recent_slots);
        texts_.resize(recent_slots);
    }
    std::size_t slot = recent_slot(position);
    char* text = texts_[slot].data();
    positions_[slot] = position;
    lengths_[slot] = static_cast<std::uint8_t>(format_vertex_line(text, vertex) - text);
}

std::size_t VertexLineLengths::store(std::int64_t position, const objfile::VertexEntry& vertex) {
    std::size_t slot = recent_slot(position);
    positions_[slot] = position;
    // At most 38, so it fits a byte.
    lengths_[slot] = static_cast<std::uint8_t>(vertex_line_bytes(vertex));
    return lengths_[slot];
}

}  // namespace meshconv
