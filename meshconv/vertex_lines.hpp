// The vertex lines of a vertex table, and of recently used vertex entries,
// and their lengths. The corners of a mesh share vertex entries, so most
// corners find their line here and cost neither a read of the entry nor its
// formatting.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace meshconv {

// Gives each whole vertex entry from `start` to `end` of `fd` in order to
// `use(entry)`, until `use` returns false; reads by positional reads only.
// False when the file ends first.
template <class Use>
bool read_vertex_entries(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end, Use use) {
    constexpr std::int64_t entries_per_read = 256;
    unsigned char entries[entries_per_read * objfile::vertex_entry_size];
    std::int64_t whole_entries = (end - start) / objfile::vertex_entry_size;
    for (std::int64_t first = 0; first < whole_entries; first += entries_per_read) {
        std::int64_t n = std::min(entries_per_read, whole_entries - first);
        auto bytes = static_cast<std::size_t>(n * objfile::vertex_entry_size);
        if (fd.read_at(start + first * objfile::vertex_entry_size, entries, bytes) < bytes) return false;
        for (std::int64_t k = 0; k < n; ++k)
            if (!use(objfile::VertexEntry::decode(entries + k * objfile::vertex_entry_size))) return true;
    }
    return true;
}

// The line of a vertex table's every entry, formatted once before the
// record pass and then only read, by any number of threads at once. It is
// kept for a table whose lines take up to `max_text` bytes: for corners
// spread over such a table, a copy of the line costs far less than to read
// and format the entry. A larger table keeps nothing here: its lines would
// take more memory than a tool may.
class VertexTableLines {
public:
    static constexpr std::size_t max_text = 2 * 1024 * 1024;

    // Formats the lines of the whole entries from `start` to `end` of `fd`
    // (by positional reads only); false when they would take more than
    // `max_text` bytes or the file ends before, and then nothing is kept.
    bool read(objfile::BufferedFile& fd, std::int64_t start, std::int64_t end);

    // The length of the line of the entry at file position `position`; 0
    // when it is not an entry of the table.
    std::size_t length(std::int64_t position) const {
        std::size_t entry = entry_at(position);
        return entry == no_entry ? 0 : begins_[entry + 1] - begins_[entry];
    }

    // Writes the line of the entry at `position` to `out`; false when it is
    // not an entry of the table.
    bool put(objfile::OutBuffer& out, std::int64_t position) const {
        std::size_t entry = entry_at(position);
        if (entry == no_entry) return false;
        // A copy of the whole fixed-size text is cheaper than one of the
        // line's exact length; the text ends in room for it.
        char* p = out.reserve(max_line);
        std::memcpy(p, texts_.get() + begins_[entry], max_line);
        out.commit(begins_[entry + 1] - begins_[entry]);
        return true;
    }

private:
    // No line is shorter than "( %7.3f %7.3f %7.3f )\n".
    static constexpr std::size_t min_line = 28;
    static constexpr std::size_t max_line = 40;

    // The number of the entry at `position`, or `no_entry`.
    static constexpr std::size_t no_entry = std::numeric_limits<std::size_t>::max();
    std::size_t entry_at(std::int64_t position) const {
        auto in_table = static_cast<std::uint64_t>(position - start_);
        std::uint64_t entry = in_table / objfile::vertex_entry_size;
        if (entry >= entries_ || entry * objfile::vertex_entry_size != in_table) return no_entry;
        return static_cast<std::size_t>(entry);
    }

    std::int64_t start_ = 0;
    std::uint64_t entries_ = 0;
    // The line of entry k is the text from begins_[k] to begins_[k + 1].
    std::vector<std::uint32_t> begins_;
    std::unique_ptr<char[]> texts_;
};

// A table that keeps no lines.
extern const VertexTableLines no_table_lines;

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
// from the texts, so that they stay in the processor's nearest cache. They
// take memory only from the first line stored.
class VertexLines {
public:
    // Writes the line of the entry at file position `position` to `out`;
    // false when it is not at hand.
    bool put(objfile::OutBuffer& out, std::int64_t position) const {
        if (positions_.empty()) return false;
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

    std::vector<std::int64_t> positions_;
    std::vector<std::uint8_t> lengths_;
    std::vector<std::array<char, max_line>> texts_;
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
