#include "meshconv/vertex_lines.hpp"

#include "meshconv/threedv.hpp"

namespace meshconv {

void VertexLines::store(std::int64_t position, const objfile::VertexEntry& vertex) {
    static_assert(max_line >= vertex_line_length);
    Slot& slot = slots_[slot_index(position)];
    slot.position = position;
    slot.length = static_cast<std::uint8_t>(format_vertex_line(slot.text, vertex) - slot.text);
}

}  // namespace meshconv
