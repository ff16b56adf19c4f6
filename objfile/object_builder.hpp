// A new object file, built up in memory: the three name tables, the vertex
// table and the record stream, encoded as format.hpp decodes them, every
// value through put_le32. The builder encodes what it is given; the tool
// that builds a file judges the values first (see the rules below), and
// only the builder's size limit is checked here.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace objfile {

// The record word of `type`: type byte, mid bytes 0, marker byte.
constexpr std::int32_t record_word(int type) {
    return static_cast<std::int32_t>(std::uint32_t{marker_byte} << 24 | static_cast<std::uint32_t>(type));
}

// True when a word holding `value` has the marker byte as its byte 3
// (-2,147,483,648 to -2,130,706,433). The vertex table has no stored
// length: it ends at the first such word, so none of its words may be one.
constexpr bool has_marker_byte(std::int32_t value) {
    return static_cast<std::uint32_t>(value) >> 24 == marker_byte;
}

// True when a word holding `value` inside a record body would be taken
// for a record word of type 1 to 15 by a search for the next record, as
// the editor searches after a record other than a placement.
constexpr bool reads_as_record_word(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    return has_marker_byte(value) && (v & 0x00FFFF00u) == 0 && (v & 0xFFu) >= 1 && (v & 0xFFu) <= 15;
}

enum class NameTable { mip = 0, pmp = 1, tdo = 2 };

// Bytes appended in blocks of a fixed size: growing never copies what is
// there nor holds it twice, so a large file costs its size.
class BlockBytes {
public:
    static constexpr std::size_t block_size = 1 << 20;
    // Room for `n` (at most `block_size`) more bytes, which are then written.
    unsigned char* append(std::size_t n);
    // Appends the `n` bytes at `data`, filling every block.
    void append(const unsigned char* data, std::size_t n);
    std::size_t size() const { return size_; }
    // The byte at `offset` (below `size()`) of bytes appended a word at a
    // time, so that every block is full: the word there lies in one block.
    unsigned char* at(std::size_t offset) { return blocks_[offset / block_size].data() + offset % block_size; }
    bool write(Sink& sink) const;

private:
    std::vector<std::vector<unsigned char>> blocks_;
    std::size_t size_ = 0;
};

// Records encoded apart from a file, byte for byte as ObjectFileBuilder's
// `add_polygon` and `add_textured_polygon` append them: records made on
// other threads, added to the file in order by `add_records`.
class RecordBytes {
public:
    void add_polygon(std::int32_t colour, std::span<const std::int32_t> corners);
    void add_textured_polygon(std::int32_t reference, std::int32_t colour, std::span<const std::int32_t> corners);
    std::size_t size() const { return bytes_.size(); }

private:
    friend class ObjectFileBuilder;
    void put(std::int32_t value);
    void put_corners(std::span<const std::int32_t> corners);
    std::vector<unsigned char> bytes_;
};

class ObjectFileBuilder {
public:
    // The data area's length is a 32-bit field, and every vertex offset a
    // 32-bit data offset.
    static constexpr std::int64_t max_data_length = std::numeric_limits<std::int32_t>::max();

    // Appends `name` (at most 8 bytes, `name_entry_length`; a longer name
    // is the caller's fault and is cut) to a table, NUL-padded.
    void add_name(NameTable table, std::string_view name);
    int names(NameTable table) const { return static_cast<int>(names_[index(table)].size()); }

    // Appends a vertex entry with its zero value 0; returns its data
    // offset. The vertex table comes first in the data area, so offsets
    // given out stay valid whatever is added later.
    std::int32_t add_vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture);
    std::int64_t vertices() const { return static_cast<std::int64_t>(vertex_table_.size()) / vertex_entry_size; }
    // Gives the vertex entry at data offset `offset` (one `add_vertex`
    // gave) the texture word `texture`.
    void set_vertex_texture(std::int32_t offset, std::int32_t texture);

    // A type 1 record: `colour`, then the corners' vertex offsets (at least
    // one; the count stored is one less).
    void add_polygon(std::int32_t colour, std::span<const std::int32_t> corners);
    // A type 2 record: texture map `reference`, `colour`, the corners.
    void add_textured_polygon(std::int32_t reference, std::int32_t colour, std::span<const std::int32_t> corners);
    // The records of `records`, after those added so far.
    void add_records(const RecordBytes& records);
    // A type 15 record: the placement of another object.
    void add_placement(const T0F_SEGMENT& placement);

    // The length of the data area (vertex table and records) so far; a
    // file is whole only while it stays within `max_data_length`.
    std::int64_t data_length() const {
        return static_cast<std::int64_t>(vertex_table_.size() + records_.size());
    }
    // The header: counts of the name tables, `length1` the data area's
    // exact length, `length2` 0.
    F3DO_HEADER header() const;
    // Writes the whole file to `sink`: header, name tables, vertex table,
    // records. False when a write fails.
    bool write(Sink& sink) const;

private:
    static int index(NameTable table) { return static_cast<int>(table); }
    static void put(BlockBytes& bytes, std::int32_t value);
    void put_corners(std::span<const std::int32_t> corners);

    std::vector<std::string> names_[3];
    BlockBytes vertex_table_;
    BlockBytes records_;
};

}  // namespace objfile
