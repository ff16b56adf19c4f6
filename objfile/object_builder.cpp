#include "objfile/object_builder.hpp"

namespace objfile {

void ObjectFileBuilder::add_name(NameTable table, std::string_view name) {
    std::string entry(name.substr(0, name_entry_length));
    entry.resize(name_entry_length, '\0');
    names_[index(table)].push_back(std::move(entry));
}

void ObjectFileBuilder::put(std::vector<unsigned char>& bytes, std::int32_t value) {
    std::size_t at = bytes.size();
    bytes.resize(at + record_word_size);
    put_le32(bytes.data() + at, value);
}

std::int32_t ObjectFileBuilder::add_vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture) {
    auto offset = static_cast<std::int32_t>(vertex_table_.size());
    for (std::int32_t value : {std::int32_t{0}, x, y, z, texture}) put(vertex_table_, value);
    return offset;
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
    std::size_t at = records_.size();
    records_.resize(at + T0F_SEGMENT::size);
    placement.encode(records_.data() + at);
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
    for (const auto& table : names_)
        for (const std::string& entry : table)
            if (!sink.write(entry.data(), entry.size())) return false;
    return sink.write(reinterpret_cast<const char*>(vertex_table_.data()), vertex_table_.size()) &&
           sink.write(reinterpret_cast<const char*>(records_.data()), records_.size());
}

}  // namespace objfile
