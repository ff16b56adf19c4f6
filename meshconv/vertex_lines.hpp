// The vertex lines of recently used vertex entries, and their lengths. The
// corners of a mesh share vertex entries, so most corners find their line
// here and cost neither a read of the entry nor its formatting.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Both keep one slot per hash of the entry's file position; a newer entry
// takes the slot of an older one.
constexpr int recent_index_bits = 12;
constexpr std::size_t recent_slots = std::size_t{1} << recent_index_bits;

inline std::size_t recent_slot(std::int64_t position) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15u) >>
                                    (64 - recent_index_bits));
}

// No conversion ever asks for this position.
constexpr std::int64_t no_position = std::numeric_limits<std::int64_t>::min();

// The positions and lengths, looked up for every corner, are kept apart
// from the texts, so that they stay in the processor's nearest cache.
class VertexLines {
public:
    // Writes the line of the entry at file position `position` to `out`;
    // false when it is not at hand.
    bool put(objfile::OutBuffer& out, std::int64_t position) const {
        std::size_t slot = recent_slot(position);
        if (positions_[slot] != position) return false;
        // A copy of the whole text is cheaper than one of the line's exact length.
        char* p = out.reserve(max_line);
        std::memcpy(p, texts_[slot].data(), max_line);
        out.commit(lengths_[slot]);
        return true;
    }

    // Formats the line of `vertex`, read at `position`, and keeps it.
    void store(std::int64_t position, const objfile::VertexEntry& vertex);

private:
    static constexpr std::size_t max_line = 40;

    std::vector<std::int64_t> positions_ = std::vector<std::int64_t>(recent_slots, no_position);
    std::vector<std::uint8_t> lengths_ = std::vector<std::uint8_t>(recent_slots);
    std::vector<std::array<char, max_line>> texts_ = std::vector<std::array<char, max_line>>(recent_slots);
};

class VertexLineLengths {
public:
    // The length of the line of the entry at `position`; 0 when it is not
    // at hand.
    std::size_t find(std::int64_t position) const {
        std::size_t slot = recent_slot(position);
        return positions_[slot] == position ? lengths_[slot] : 0;
    }

    // Measures the line of `vertex`, read at `position`, and keeps its length.
    std::size_t store(std::int64_t position, const objfile::VertexEntry& vertex);

private:
    std::vector<std::int64_t> positions_ = std::vector<std::int64_t>(recent_slots, no_position);
    std::vector<std::uint8_t> lengths_ = std::vector<std::uint8_t>(recent_slots);
};

}  // namespace meshconv
