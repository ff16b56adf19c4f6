/*
 * Collects name tables and a data area in memory and turns them into the bytes of an object file.
 * Name calls fill three lists, while vertex, record, word and raw calls append to one shared byte
 * vector, so their call order is the order in the file. Header values are worked out only when the
 * bytes are asked for, so names may be added after records.
 */
#include "tools/objbuild.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace objbuild {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Shifting puts the low byte first whatever the host's byte order: 0x80000002 becomes 02 00 00
    // 80.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_name(std::vector<std::uint8_t>& out, const std::string& name) {
    // Every entry takes exactly 8 bytes: CAR gets five zero bytes, and a longer name is cut
    // without a terminator.
    for (std::size_t i = 0; i < 8; ++i) out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

}  // namespace

ObjBuilder& ObjBuilder::mip(const std::string& name) { return mips_.push_back(name), *this; }
ObjBuilder& ObjBuilder::pmp(const std::string& name) { return pmps_.push_back(name), *this; }
ObjBuilder& ObjBuilder::tdo(const std::string& name) { return tdos_.push_back(name), *this; }
ObjBuilder& ObjBuilder::length1(std::int32_t v) { return length1_ = v, *this; }
ObjBuilder& ObjBuilder::length2(std::int32_t v) { return length2_ = v, *this; }

ObjBuilder& ObjBuilder::counts(std::int32_t mipcnt, std::int32_t pmpcnt, std::int32_t f3docnt) {
    counts_[0] = mipcnt;
    counts_[1] = pmpcnt;
    counts_[2] = f3docnt;
    return *this;
}

ObjBuilder& ObjBuilder::vertex(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture,
                               std::int32_t zero) {
    // The zero value is the last parameter but the first word written. An entry is 20 bytes, so in
    // a data area that opens with vertices, entry 3 starts at offset 60.
    for (std::int32_t v : {zero, x, y, z, texture}) put32(data_, static_cast<std::uint32_t>(v));
    return *this;
}

ObjBuilder& ObjBuilder::record(int type, std::initializer_list<std::int32_t> values) {
    return record(type, std::vector<std::int32_t>(values));
}

ObjBuilder& ObjBuilder::record(int type, const std::vector<std::int32_t>& values) {
    put32(data_, 0x80000000u + static_cast<std::uint32_t>(type));
    for (std::int32_t v : values) put32(data_, static_cast<std::uint32_t>(v));
    return *this;
}

ObjBuilder& ObjBuilder::word(std::uint32_t w) { return put32(data_, w), *this; }

ObjBuilder& ObjBuilder::words(std::initializer_list<std::uint32_t> ws) {
    for (std::uint32_t w : ws) put32(data_, w);
    return *this;
}

ObjBuilder& ObjBuilder::raw(std::initializer_list<std::uint8_t> bs) {
    data_.insert(data_.end(), bs);
    return *this;
}

std::vector<std::uint8_t> ObjBuilder::bytes() const {
    std::vector<std::uint8_t> out;
    // A length set by hand wins, even 0. Otherwise it counts the data area alone: 152 for cube(),
    // whose 180 bytes also hold a 20-byte header and one 8-byte name.
    put32(out, static_cast<std::uint32_t>(length1_.value_or(static_cast<std::int32_t>(data_.size()))));
    put32(out, static_cast<std::uint32_t>(length2_));
    const std::vector<std::string>* tables[3] = {&mips_, &pmps_, &tdos_};
    for (int t = 0; t < 3; ++t)
        put32(out, static_cast<std::uint32_t>(counts_[t].value_or(static_cast<std::int32_t>(tables[t]->size()))));
    for (const auto* table : tables)
        for (const auto& name : *table) put_name(out, name);
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
}

void ObjBuilder::write(const std::string& path) const { write_file(path, bytes()); }

namespace {

// Paths are UTF-8 text, on Windows too.
std::filesystem::path utf8_path(const std::string& path) { return std::u8string(path.begin(), path.end()); }

}  // namespace

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(utf8_path(path), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    f.close();
    // Stream errors stick, so this one test after close covers opening, writing and the final
    // flush.
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream f(utf8_path(path), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace objbuild
