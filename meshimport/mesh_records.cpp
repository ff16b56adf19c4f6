#include "meshimport/mesh_records.hpp"

#include <cmath>
#include <limits>

#include "meshimport/parallel.hpp"
#include "objfile/fatal.hpp"

namespace meshimport {

namespace {

constexpr double int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t half_range = 65536;
constexpr std::int32_t max_u = 65535;
constexpr std::int32_t max_v = 32767;

// One float32 step at the model coordinate of the object-file value
// `bound`, in object-file units.
double float_step_at(double bound, double scale) {
    float f = static_cast<float>(std::abs(bound / scale));
    return (static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity())) - f) * scale;
}

bool is_integer(double value) { return std::floor(value) == value; }

}  // namespace

Coordinate coordinate(double value, double scale) {
    double scaled = value * scale;
    if (!std::isfinite(scaled)) return {0, Coordinate::Fit::beyond};
    double rounded = std::round(scaled);
    if (rounded > int32_max) {
        if (scaled <= int32_max + float_step_at(int32_max, scale)) return {std::numeric_limits<std::int32_t>::max(), Coordinate::Fit::clamped};
        return {0, Coordinate::Fit::beyond};
    }
    if (rounded < lowest_vertex_value) {
        if (scaled >= lowest_vertex_value - float_step_at(lowest_vertex_value, scale))
            return {lowest_vertex_value, Coordinate::Fit::clamped};
        if (rounded < -int32_max - 1) return {0, Coordinate::Fit::beyond};
        return {static_cast<std::int32_t>(rounded), Coordinate::Fit::in_marker_range};
    }
    return {static_cast<std::int32_t>(std::llround(scaled)), Coordinate::Fit::exact};
}

std::optional<std::int32_t> texture_word(double u, double v, std::string& why) {
    if (!is_integer(u) || !is_integer(v)) {
        why = "are not whole numbers";
        return std::nullopt;
    }
    if ((u > 0 && v < 0) || (u < 0 && v > 0)) {
        why = "have halves of two signs";
        return std::nullopt;
    }
    if (std::abs(u) > max_u || std::abs(v) > max_v) {
        why = "lie beyond u ±65535, v ±32767";
        return std::nullopt;
    }
    std::int32_t word = static_cast<std::int32_t>(v) * half_range + static_cast<std::int32_t>(u);
    if (objfile::has_marker_byte(word)) {
        why = "give a texture word that would end the vertex table";
        return std::nullopt;
    }
    return word;
}

std::uint64_t MeshRecords::hash(const Key& k) {
    auto mix = [](std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDu;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53u;
        return h ^ (h >> 33);
    };
    std::uint64_t xy = std::uint64_t{static_cast<std::uint32_t>(k.x)} << 32 | static_cast<std::uint32_t>(k.y);
    std::uint64_t zt = std::uint64_t{static_cast<std::uint32_t>(k.z)} << 32 | static_cast<std::uint32_t>(k.texture);
    return mix(mix(xy) ^ zt);
}

namespace {

constexpr std::uint64_t number_bits = 0xFFFFFFFFu;

std::uint64_t tag_of(std::uint64_t h) { return h & ~number_bits; }

}  // namespace

// A key's first slot is given by the top bits of its hash, which its tag
// holds: the table grows without a key being read again, and in order.
std::size_t MeshRecords::first_slot(std::uint64_t tag) const {
    return static_cast<std::size_t>(tag >> slot_shift_);
}

std::size_t MeshRecords::slot_of(const Key& k, std::uint64_t h) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = first_slot(h);; i = (i + 1) & mask) {
        std::uint64_t slot = slots_[i];
        if (slot == 0) return i;
        if (tag_of(slot) == tag_of(h) && keys_[(slot & number_bits) - 1] == k) return i;
    }
}

void MeshRecords::grow() {
    std::vector<std::uint64_t> old(2 * slots_.size(), 0);
    std::swap(old, slots_);
    --slot_shift_;
    std::size_t mask = slots_.size() - 1;
    for (std::uint64_t slot : old) {
        if (slot == 0) continue;
        std::size_t i = first_slot(slot);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void MeshRecords::expect(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture) const {
    __builtin_prefetch(&slots_[first_slot(hash({x, y, z, texture}))]);
}

// Removes the key of slot `i`, moving back the keys after it that would
// no longer be found past the free slot.
void MeshRecords::remove_slot(std::size_t i) {
    std::size_t mask = slots_.size() - 1;
    slots_[i] = 0;
    for (std::size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
        std::size_t home = first_slot(slots_[j]);
        // The key at j stays unless the free slot i lies between its first
        // slot and j.
        bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        slots_[j] = 0;
        i = j;
    }
}

bool MeshRecords::retexture(std::int32_t offset, std::int32_t texture) {
    std::size_t number = number_of(offset);
    Key changed = keys_[number];
    changed.texture = texture;
    std::uint64_t h = hash(changed);
    if (slots_[slot_of(changed, h)] != 0) return false;
    const Key& old = keys_[number];
    remove_slot(slot_of(old, hash(old)));
    keys_[number] = changed;
    slots_[slot_of(changed, h)] = tag_of(h) | (number + 1);
    file_.set_vertex_texture(offset, texture);
    return true;
}

void MeshRecords::make_room(std::int64_t bytes) const {
    if (file_.data_length() + bytes > objfile::ObjectFileBuilder::max_data_length)
        objfile::fatalexit("The model is too large for an object file: its data would pass 2 GiB\n");
}

std::int32_t MeshRecords::entry(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture) {
    Key key{x, y, z, texture};
    std::uint64_t h = hash(key);
    std::uint64_t& slot = slots_[slot_of(key, h)];
    // Entries are the vertex table, one after the other.
    if (slot != 0) return static_cast<std::int32_t>(((slot & number_bits) - 1) * objfile::vertex_entry_size);
    make_room(objfile::vertex_entry_size);
    std::int32_t offset = file_.add_vertex(x, y, z, texture);
    keys_.push_back(key);
    slot = tag_of(h) | keys_.size();
    if (4 * keys_.size() > 3 * slots_.size()) grow();
    return offset;
}

// The keys are dealt by the top bits of their hashes into shards, and each
// shard's keys, in their order, into a table of its own on some thread:
// every key learns the first of its equals. A pass in order then numbers
// the first ones.
std::vector<std::int32_t> MeshRecords::add_entries(std::span<const Key> keys, unsigned threads) {
    constexpr int shard_bits = 6;
    constexpr std::size_t shards = std::size_t{1} << shard_bits;
    std::size_t n = keys.size();
    std::vector<std::uint64_t> hashes(n);
    for_each_item(n, threads, 1 << 14, [&](std::size_t i, unsigned) { hashes[i] = hash(keys[i]); });
    auto shard_of = [&](std::size_t i) { return static_cast<std::size_t>(hashes[i] >> (64 - shard_bits)); };
    std::vector<std::size_t> starts(shards + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++starts[shard_of(i) + 1];
    for (std::size_t s = 0; s < shards; ++s) starts[s + 1] += starts[s];
    std::vector<std::uint32_t> dealt(n);
    {
        std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < n; ++i) dealt[fill[shard_of(i)]++] = static_cast<std::uint32_t>(i);
    }
    // first[i]: the key of the first entry equal to key i (i itself for a
    // new one), then its data offset.
    std::vector<std::int32_t> first(n);
    for_each_item(shards, threads, 1, [&](std::size_t s, unsigned) {
        std::size_t size = 16;
        while (size < 2 * (starts[s + 1] - starts[s])) size *= 2;
        std::vector<std::uint32_t> table(size, 0);  // key + 1, 0 for a free slot
        std::size_t mask = size - 1;
        for (std::size_t k = starts[s]; k < starts[s + 1]; ++k) {
            std::uint32_t i = dealt[k];
            std::size_t slot = static_cast<std::size_t>(hashes[i]) & mask;
            while (table[slot] != 0 && !(hashes[table[slot] - 1] == hashes[i] && keys[table[slot] - 1] == keys[i]))
                slot = (slot + 1) & mask;
            if (table[slot] == 0) table[slot] = i + 1;
            first[i] = static_cast<std::int32_t>(table[slot] - 1);
        }
    });
    std::vector<std::uint64_t>().swap(hashes);
    std::vector<std::uint32_t>().swap(dealt);
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < n; ++i) fresh += static_cast<std::size_t>(first[i]) == i;
    make_room(static_cast<std::int64_t>(fresh) * objfile::vertex_entry_size);
    // A key's first equal comes before it, so its offset is there already.
    for (std::size_t i = 0; i < n; ++i) {
        auto f = static_cast<std::size_t>(first[i]);
        first[i] = f == i ? file_.add_vertex(keys[i].x, keys[i].y, keys[i].z, keys[i].texture) : first[f];
    }
    return first;
}

void MeshRecords::polygon(const PolygonMaterial& material, std::span<const std::int32_t> corners) {
    std::int64_t fixed = material.tmap ? objfile::T02_HEADER::size : objfile::T01_HEADER::size;
    make_room(objfile::record_word_size + fixed + objfile::record_word_size * static_cast<std::int64_t>(corners.size()));
    ++polygons_;
    if (!material.tmap) return file_.add_polygon(material.colour, corners);
    ++textured_polygons_;
    file_.add_textured_polygon(*material.tmap, material.colour, corners);
}

void MeshRecords::Polygons::polygon(const PolygonMaterial& material, std::span<const std::int32_t> corners) {
    ++polygons_;
    if (!material.tmap) return bytes_.add_polygon(material.colour, corners);
    ++textured_polygons_;
    bytes_.add_textured_polygon(*material.tmap, material.colour, corners);
}

void MeshRecords::add_polygons(const Polygons& made) {
    make_room(static_cast<std::int64_t>(made.bytes_.size()));
    file_.add_records(made.bytes_);
    polygons_ += made.polygons_;
    textured_polygons_ += made.textured_polygons_;
}

}  // namespace meshimport
