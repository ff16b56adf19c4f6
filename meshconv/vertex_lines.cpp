#include "meshconv/vertex_lines.hpp"

#include "meshconv/threedv.hpp"

namespace meshconv {

void VertexLines::store(std::int64_t position, const objfile::VertexEntry& vertex) {
    static_assert(max_line >= vertex_line_length);
    std::size_t slot = recent_slot(position);
    char* text = texts_[slot].data();
    positions_[slot] = position;
    lengths_[slot] = static_cast<std::uint8_t>(format_vertex_line(text, vertex) - text);
}

std::size_t VertexLineLengths::store(std::int64_t position, const objfile::VertexEntry& vertex) {
    std::size_t slot = recent_slot(position);
    positions_[slot] = position;
    lengths_[slot] = static_cast<std::uint8_t>(vertex_line_bytes(vertex));
    return lengths_[slot];
}

}  // namespace meshconv
