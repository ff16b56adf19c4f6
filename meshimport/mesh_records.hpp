// The records of a model's mesh: a vertex entry for every distinct
// (x, y, z, texture word), added at its first use, and a polygon record
// for every face, its corners in the model's order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "objfile/object_builder.hpp"

namespace meshimport {

// A model's coordinate as an object-file value: llround(value × scale).
// The vertex table ends at the first word with the marker byte, so a value
// from -2,147,483,648 to -2,130,706,433 cannot be stored; one within one
// float32 step of the nearest storable value (a glb's float32 round trip
// of a legal extreme lands there) is clamped to it, as is one that far
// beyond 2,147,483,647.
struct Coordinate {
    enum class Fit { exact, clamped, in_marker_range, beyond };
    std::int32_t value = 0;
    Fit fit = Fit::exact;
};
Coordinate coordinate(double value, double scale);

// The lowest value a vertex table may hold.
constexpr std::int32_t lowest_vertex_value = -2130706432;
// Faces of more corners are not read whole by the listing, which takes 16
// bits of the count.
constexpr std::int64_t max_corners = 32768;

// The texture word of texture coordinates (u, v) given as the exports
// write them: the two halves of the word, u the remainder and v the
// quotient of its signed division by 65536; nullopt with the reason in
// `why` when no word has them as halves.
std::optional<std::int32_t> texture_word(double u, double v, std::string& why);

// A polygon's colour index and, for a textured polygon, its texture map.
struct PolygonMaterial {
    std::uint8_t colour = 0;
    std::optional<std::int32_t> tmap;
};

class MeshRecords {
public:
    // Polygon records made apart from the records, as `polygon` makes them,
    // then added in order by `add_polygons`: for records made on other
    // threads.
    class Polygons {
    public:
        void polygon(const PolygonMaterial& material, std::span<const std::int32_t> corners);

    private:
        friend class MeshRecords;
        objfile::RecordBytes bytes_;
        std::int64_t polygons_ = 0;
        std::int64_t textured_polygons_ = 0;
    };

    // The values of a vertex entry.
    struct Key {
        std::int32_t x, y, z, texture;
        bool operator==(const Key&) const = default;
    };

    // The data offset of the vertex entry with these values, added when
    // it is new. Ends the tool when the file would grow beyond its limit.
    std::int32_t entry(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture);
    // Tells that the entry of these values is asked for soon: the memory
    // of its lookup is fetched meanwhile, so that the lookups of a face's
    // corners wait for memory together rather than one after the other.
    void expect(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t texture) const;
    // The texture word of the entry at data offset `offset`.
    std::int32_t texture_of(std::int32_t offset) const { return keys_[number_of(offset)].texture; }
    // Gives the entry at `offset` the texture word `texture` instead of its
    // own, where no entry has its values with that word; false where one
    // has.
    bool retexture(std::int32_t offset, std::int32_t texture);
    // The entries of `keys` as `entry` would give them one after the other,
    // on up to `threads` threads: the data offset of each key's entry, the
    // new ones added in the order of their first keys. For records without
    // entries yet, whose entries are all added this way: these are not
    // found by `entry` and `retexture` later.
    std::vector<std::int32_t> add_entries(std::span<const Key> keys, unsigned threads);
    // A polygon record of `material` with these corners (3 to
    // `max_corners` vertex offsets).
    void polygon(const PolygonMaterial& material, std::span<const std::int32_t> corners);

    // The records of `made`, after those added so far. Ends the tool as
    // `polygon` does.
    void add_polygons(const Polygons& made);

    objfile::ObjectFileBuilder& file() { return file_; }
    std::int64_t polygons() const { return polygons_; }
    std::int64_t textured_polygons() const { return textured_polygons_; }

private:
    // The entries in a hash table of open addressing, at most 3/4 full,
    // whose slots hold the entry's number + 1 (0 for a free slot) in their
    // low half and the high half of its key's hash in the other: the
    // lookup of every corner stays a step or two, and the key of an entry
    // (`keys_`, by number, 16 bytes) is read only when the hashes agree.
    static std::uint64_t hash(const Key& k);
    static std::size_t number_of(std::int32_t offset) { return static_cast<std::size_t>(offset / objfile::vertex_entry_size); }
    std::size_t first_slot(std::uint64_t tag) const;
    void remove_slot(std::size_t i);
    std::size_t slot_of(const Key& k, std::uint64_t h) const;
    void grow();
    void make_room(std::int64_t bytes) const;

    objfile::ObjectFileBuilder file_;
    std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(1024, 0);
    int slot_shift_ = 64 - 10;  // 64 less the bits of a slot's number
    std::vector<Key> keys_;
    std::int64_t polygons_ = 0;
    std::int64_t textured_polygons_ = 0;
};

}  // namespace meshimport
