// The vertex lines of recently used vertex entries. The corners of a mesh
// share vertex entries, so most corners find their line here and cost
// neither a read of the entry nor its formatting.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace meshconv {

class VertexLines {
public:
    // Writes the line of the entry at file position `position` to `out`;
    // false when it is not at hand.
    bool put(objfile::OutBuffer& out, std::int64_t position) const {
        const Slot& slot = slots_[slot_index(position)];
        if (slot.position != position) return false;
        // A copy of the whole slot is cheaper than one of the line's exact length.
        char* p = out.reserve(max_line);
        std::memcpy(p, slot.text, max_line);
        out.commit(slot.length);
        return true;
    }

    // Formats the line of `vertex`, read at `position`, and keeps it.
    void store(std::int64_t position, const objfile::VertexEntry& vertex);

private:
    static constexpr int index_bits = 12;
    static constexpr std::size_t max_line = 40;

    struct Slot {
        // No conversion ever asks for this position.
        std::int64_t position = std::numeric_limits<std::int64_t>::min();
        std::uint8_t length = 0;
        char text[max_line] = {};
    };

    static std::size_t slot_index(std::int64_t position) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15u) >>
                                        (64 - index_bits));
    }

    std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << index_bits);
};

}  // namespace meshconv
