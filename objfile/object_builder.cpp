/*
 * Encodes names, vertices and records into separate buffers and writes them out in file order
 * behind a header made from their sizes. Because the buffers are separate, vertices and records
 * may be added in any mix. `RecordBytes` encodes polygons into a flat vector of its own, which
 * `add_records` copies onto the record buffer, so its layouts must stay the same as the builder's.
 */
#include "objfile/object_builder.hpp"

#include <algorithm>
#include <cstring>

namespace objfile {

// Every entry has the same width, so `write` can put them out back to back: "CAR" becomes three
// letters and five NULs, while a name of 8 bytes has no NUL at all.
void ObjectFileBuilder::add_name(NameTable table, std::string_view name) {
    std::string entry(name.substr(0, name_entry_length));
    entry.resize(name_entry_length, '\0');
    names_[index(table)].push_back(std::move(entry));
}

// The `n` bytes are contiguous, so a block with too little room is left short and a new one begun.
// Each block reserves its full size at the start, so later appends do not move bytes already
// handed out.
unsigned char* BlockBytes::append(std::size_t n) {
    if (blocks_.empty() || blocks_.back().size() + n > block_size) {
        blocks_.emplace_back();
        blocks_.back().reserve(block_size);
    }
    std::vector<unsigned char>& block = blocks_.back();
    block.resize(block.size() + n);
    size_ += n;
    return block.data() + block.size() - n;
}

void BlockBytes::append(const unsigned char* data, std::size_t n) {
    while (n > 0) {
        // With 10 bytes of room and 25 to add, 10 go into the current block and 15 into a new one.
        std::size_t room = blocks_.empty() ? 0 : block_size - blocks_.back().size();
        std::size_t part = std::min(n, room == 0 ? block_size : room);
        std::memcpy(append(part), data, part);
        data += part;
        n -= part;
    }
}

void RecordBytes::put(std::int32_t value) {
    bytes_.resize(bytes_.size() + record_word_size);
    put_le32(bytes_.data() + bytes_.size() - record_word_size, value);
}

void RecordBytes::put_corners(std::span<const std::int32_t> corners) {
    // Three corners are stored as the word 2 and three offsets; an empty span would store -1.
    put(static_cast<std::int32_t>(corners.size()) - 1);
    for (std::int32_t offset : corners) put(offset);
}

void RecordBytes::add_polygon(std::int32_t colour, std::span<const std::int32_t> corners) {
    put(record_word(1));
    put(colour);
    put_corners(corners);
}

void RecordBytes::add_textured_polygon(std::int32_t reference, std::int32_t colour, std::span<const std::int32_t> corners) {
    put(record_word(2));
    put(reference);
    put(colour);
    put_corners(corners);
}

// The bytes are copied unchanged, so the corner offsets in them must already refer to this
// builder's vertex table.
void ObjectFileBuilder::add_records(const RecordBytes& records) { records_.append(records.bytes_.data(), records.bytes_.size()); }

bool BlockBytes::write(Sink& sink) const {
    for (const auto& block : blocks_)
        if (!sink.write(reinterpret_cast<const char*>(block.data()), block.size())) return false;
    return true;
}

void ObjectFileBuilder::put(BlockBytes& bytes, std::int32_t value) { put_le32(bytes.append(record_word_size), value); }

std::int32_t ObjectFileBuilder::add_vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture) {
    // Taken before the words are added: the first vertex is at 0, the next five words on.
    auto offset = static_cast<std::int32_t>(vertex_table_.size());
    for (std::int32_t value : {std::int32_t{0}, x, y, z, texture}) put(vertex_table_, value);
    return offset;
}

void ObjectFileBuilder::set_vertex_texture(std::int32_t offset, std::int32_t texture) {
    constexpr std::size_t texture_at = 4 * record_word_size;  // after the zero value, x, y and z
    // Vertex words are appended one by one, which keeps every block but the last full, as `at`
    // needs, even where an entry crosses into the next block.
    put_le32(vertex_table_.at(static_cast<std::size_t>(offset) + texture_at), texture);
}

void ObjectFileBuilder::put_corners(std::span<const std::int32_t> corners) {
    put(records_, static_cast<std::int32_t>(corners.size()) - 1);
    for (std::int32_t offset : corners) put(records_, offset);
}

void ObjectFileBuilder::add_polygon(std::int32_t colour, std::span<const std::int32_t> corners) {
    put(records_, record_word(1));
    put(records_, colour);
    put_corners(corners);
}

void ObjectFileBuilder::add_textured_polygon(std::int32_t reference, std::int32_t colour,
                                             std::span<const std::int32_t> corners) {
    put(records_, record_word(2));
    put(records_, reference);
    put(records_, colour);
    put_corners(corners);
}

void ObjectFileBuilder::add_placement(const T0F_SEGMENT& placement) {
    put(records_, record_word(15));
    // One append for the whole body, since `encode` needs it in one piece.
    placement.encode(records_.append(T0F_SEGMENT::size));
}

F3DO_HEADER ObjectFileBuilder::header() const {
    F3DO_HEADER h;
    h.length1 = static_cast<std::int32_t>(data_length());
    h.length2 = 0;
    h.mipcnt = names(NameTable::mip);
    h.pmpcnt = names(NameTable::pmp);
    h.f3docnt = names(NameTable::tdo);
    return h;
}

bool ObjectFileBuilder::write(Sink& sink) const {
    unsigned char head[header_size];
    header().encode(head);
    if (!sink.write(reinterpret_cast<const char*>(head), sizeof head)) return false;
    // `names_` is indexed by `NameTable`, so the tables go out as mip, pmp, tdo.
    for (const auto& table : names_)
        for (const std::string& entry : table)
            if (!sink.write(entry.data(), entry.size())) return false;
    return vertex_table_.write(sink) && records_.write(sink);
}

}  // namespace objfile
