// The vertex lines of recently used vertex entries. The corners of a mesh
// share vertex entries, so most corners find their line here and cost
// neither a read of the entry nor its formatting.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "objfile/format.hpp"

namespace meshconv {

class VertexLines {
public:
    // The line of the entry at file position `position`, or empty when it
    // is not at hand.
    std::string_view find(std::int64_t position) const {
        const Slot& slot = slots_[slot_index(position)];
        return slot.position == position ? std::string_view(slot.text, slot.length) : std::string_view();
    }

    // Formats the line of `vertex`, read at `position`, and keeps it.
    std::string_view store(std::int64_t position, const objfile::VertexEntry& vertex);

private:
    static constexpr int index_bits = 12;
    static constexpr std::size_t max_line = 40;

    struct Slot {
        std::int64_t position = -1;  // no entry is ever kept at a negative position
        std::uint8_t length = 0;
        char text[max_line];
    };

    static std::size_t slot_index(std::int64_t position) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15u) >>
                                        (64 - index_bits));
    }

    std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << index_bits);
};

}  // namespace meshconv
