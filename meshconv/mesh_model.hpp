// The faces of an object as a mesh for the interchange formats, made by the
// same record pass as the 3DV faces: every face record in the order of the
// file, its corners in record order, and vertices shared by vertex entry.
//
// A vertex is a vertex entry as an untextured or as a textured corner (only
// the latter has texture coordinates); the faces of all materials share it.
// Two rules keep importers whole: a corner that repeats a vertex entry
// already used in its face gets a vertex of its own, and faces of fewer than
// 3 corners are left out (and counted).
//
// The model hands the mesh on as it goes, to a `Mesh` that provides
//   face(key)                a face that is kept begins (key: its material)
//   vertex(vertex, entry)    a new vertex, before the first corner that uses it
//   corner(vertex)           the next corner of the face
//   face_end()               the face is complete
// Vertices are numbered in the order they appear, among those of their
// kind (`kind_index`), so that two walks over the same file give the same
// numbers. (The OBJ export, whose textured and untextured vertices share
// the positions of their entries, numbers them with a walk of its own.)
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "meshconv/blocks.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshconv {

// A material: the colour index of a face as the listing shows it (the low
// byte, which selects the colour table entry) and, for a textured polygon,
// its texture map reference.
struct MaterialKey {
    bool textured = false;
    std::int32_t tmap = 0;
    std::uint8_t colour = 0;

    auto operator<=>(const MaterialKey&) const = default;
    // colour_<N> or tmap_<T>_colour_<N>.
    std::string name() const;
};

// The material of the next face: a textured polygon's record says its
// texture map before the face itself is met.
class NextFaceKind {
public:
    void textured_face(std::int32_t reference) {
        textured_ = true;
        tmap_ = reference;
    }
    // The key of the face of `colour`; the face after is untextured unless
    // it says otherwise.
    MaterialKey take(std::int32_t colour) {
        MaterialKey key{textured_, textured_ ? tmap_ : 0, static_cast<std::uint8_t>(colour)};
        textured_ = false;
        return key;
    }
    // A face of `colour` and `corners` begins: it is counted in `faces`, and
    // its key given, or in `short_faces`, none, for a face that is left out
    // (fewer than 3 corners).
    std::optional<MaterialKey> start(std::int32_t colour, std::int64_t corners, std::int64_t& faces,
                                     std::int64_t& short_faces) {
        MaterialKey key = take(colour);
        if (corners < 3) {
            ++short_faces;
            return std::nullopt;
        }
        ++faces;
        return key;
    }

private:
    bool textured_ = false;
    std::int32_t tmap_ = 0;
};

// The materials of a mesh, numbered in the order of their first face. Each
// key is kept packed into 8 bytes, and the textured ones are found through
// a hash table of their numbers: a mesh may have a material for nearly
// every face.
class Materials {
public:
    std::uint32_t id(const MaterialKey& key) {
        if (!key.textured) {
            std::uint32_t& slot = plain_[key.colour];
            if (slot == 0) slot = add(key) + 1;
            return slot - 1;
        }
        return textured_id(key);
    }
    // The number of a material known already; none for another.
    std::optional<std::uint32_t> find(const MaterialKey& key) const;
    // Starts loading what `id(key)` will look at, in two steps some time
    // apart: the slot where the key's search begins, then the key of the
    // material found there.
    void prefetch_slot(const MaterialKey& key) const {
        if (key.textured) __builtin_prefetch(&textured_[home_slot(packed(key), textured_.size() - 1)]);
    }
    void prefetch_key(const MaterialKey& key) const {
        if (!key.textured) return;
        std::uint32_t slot = textured_[home_slot(packed(key), textured_.size() - 1)];
        if (slot != 0) __builtin_prefetch(&packed_[slot - 1]);
    }
    std::size_t size() const { return packed_.size(); }
    // No room kept for more materials: the keys take what they need, and
    // the table of the textured ones is made as small as its lookups allow.
    void shrink_to_fit();
    MaterialKey key(std::uint32_t id) const { return unpacked(packed_[id]); }
    // Whether material `id` is the one of `key`.
    bool is(std::uint32_t id, const MaterialKey& key) const { return id < packed_.size() && packed_[id] == packed(key); }
    bool textured(std::uint32_t id) const { return (packed_[id] & textured_bit) != 0; }

private:
    static constexpr std::uint64_t textured_bit = std::uint64_t{1} << 40;
    static std::uint64_t packed(const MaterialKey& key) {
        return (key.textured ? textured_bit : 0) | std::uint64_t{static_cast<std::uint32_t>(key.tmap)} << 8 | key.colour;
    }
    static MaterialKey unpacked(std::uint64_t p) {
        return {(p & textured_bit) != 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(p >> 8)),
                static_cast<std::uint8_t>(p)};
    }
    std::uint32_t add(const MaterialKey& key) {
        packed_.push_back(packed(key));
        return static_cast<std::uint32_t>(packed_.size() - 1);
    }

    // Textured materials in a hash table of open addressing: the lookup of
    // every face's material stays a step or two in memory near at hand. It
    // grows at half full; made smaller, it is up to three quarters full.
    std::uint32_t textured_id(const MaterialKey& key);
    // The slot of a textured material, or the free slot where it would go;
    // where its search begins in a table of `mask` + 1 slots.
    std::size_t slot_of(std::uint64_t key) const;
    static std::size_t home_slot(std::uint64_t key, std::size_t mask);
    // A table of `slots` (a power of 2) with the materials there are.
    void rebuild(std::size_t slots);

    std::array<std::uint32_t, 256> plain_{};  // number + 1 of each colour's material, 0 for none
    // Number + 1 of each textured material, 0 for a free slot; its key is
    // in packed_.
    std::vector<std::uint32_t> textured_ = std::vector<std::uint32_t>(64);
    std::size_t textured_count_ = 0;
    std::vector<std::uint64_t> packed_;
};

// Calls `look_up(k)` for `count` keys in order, `key_at(k)` the k-th, while
// the places in `table` that the later lookups take start loading a few
// keys ahead: the lookups of many materials go all over the table.
template <class KeyAt, class LookUp>
void look_up_in_order(const Materials& table, std::size_t count, const KeyAt& key_at, const LookUp& look_up) {
    constexpr std::size_t slot_ahead = 8, key_ahead = 4;
    for (std::size_t k = 0; k < count; ++k) {
        if (k + slot_ahead < count) table.prefetch_slot(key_at(k + slot_ahead));
        if (k + key_ahead < count) table.prefetch_key(key_at(k + key_ahead));
        look_up(k);
    }
}

// The materials of a walk over a file walked before, numbered as the first
// walk numbered them: it met them first in the order of their numbers, and
// a face of a material it did not meet by then means that the file changed.
class MaterialsMetAgain {
public:
    // `met`: those met before the walk's start.
    explicit MaterialsMetAgain(const Materials& known, std::uint32_t met = 0) : known_(known), met_(met) {}
    std::uint32_t id(const MaterialKey& key) {
        // Faces of one material often follow each other.
        if (last_ != none && key == last_key_) return last_;
        last_key_ = key;
        if (known_.is(met_, key)) return last_ = met_++;
        auto id = known_.find(key);
        if (!id || *id >= met_) objfile::fatalexit(changed_input_error);
        return last_ = *id;
    }
    const Materials& known() const { return known_; }
    std::uint32_t met() const { return met_; }

private:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    const Materials& known_;
    MaterialKey last_key_;
    std::uint32_t last_ = none;
    std::uint32_t met_ = 0;
};

struct Vertex {
    std::uint32_t index;        // among all vertices of the mesh
    std::uint32_t kind_index;   // among the vertices of its kind (textured or not)
    bool textured;
};

// The texture coordinates of a vertex entry: the two halves of its texture
// word as the listing shows them (remainder and quotient of the division
// by 65536).
inline std::int32_t texture_u(const objfile::VertexEntry& e) { return e.texture % 65536; }
inline std::int32_t texture_v(const objfile::VertexEntry& e) { return e.texture / 65536; }

// A vertex entry's vertices, as an untextured and as a textured corner (by
// their numbers in their kind), and the face that used the entry last (its
// number's low 32 bits: should they meet an older face's, a corner only
// gets a vertex of its own).
struct KindVertexUses {
    std::uint32_t kind_number[2] = {0, 0};  // + 1; 0 for none yet
    std::uint32_t face = 0;

    bool has(int kind) const { return kind_number[kind] != 0; }
    Vertex vertex(int kind) const { return {kind_number[kind] - 1, kind_number[kind] - 1, kind == 1}; }
    void keep(const Vertex& v) { kind_number[v.textured] = v.kind_index + 1; }
};

// The uses of each vertex entry a corner names (by file position). The
// entries of the vertex table have a slot each in a table that the system
// backs with memory only where it is written; other positions, which a sound
// file does not have, go into a hash map.
template <class Uses>
class EntryTable {
public:
    // The vertex table lies from `start` to `end`.
    void cover(std::int64_t start, std::int64_t end) {
        if (end <= start) return;
        std::uint64_t entries = static_cast<std::uint64_t>(end - start) / objfile::vertex_entry_size;
        // Zero-filled memory from calloc: pages nobody writes cost nothing.
        table_.reset(static_cast<Uses*>(std::calloc(entries, sizeof(Uses))));
        if (!table_) return;  // every entry goes into the map instead
        table_start_ = start;
        table_bytes_ = entries * objfile::vertex_entry_size;
    }
    Uses& at(std::int64_t position) {
        auto in_table = static_cast<std::uint64_t>(position - table_start_);
        if (in_table < table_bytes_ && in_table % objfile::vertex_entry_size == 0)
            return table_[in_table / objfile::vertex_entry_size];
        return others_[position];
    }
    // The uses of a position, read only (any number of threads at once);
    // null for a position no corner named.
    const Uses* find(std::int64_t position) const {
        auto in_table = static_cast<std::uint64_t>(position - table_start_);
        if (in_table < table_bytes_ && in_table % objfile::vertex_entry_size == 0)
            return &table_[in_table / objfile::vertex_entry_size];
        auto it = others_.find(position);
        return it == others_.end() ? nullptr : &it->second;
    }
    // Whether `position` is an entry of the vertex table that has a slot.
    bool in_table(std::int64_t position) const {
        auto in_table = static_cast<std::uint64_t>(position - table_start_);
        return in_table < table_bytes_ && in_table % objfile::vertex_entry_size == 0;
    }
    // The slots of the table's entries, from the start of the table.
    std::span<const Uses> table() const { return {table_.get(), table_bytes_ / objfile::vertex_entry_size}; }
    std::int64_t table_start() const { return table_start_; }

private:
    struct Free {
        void operator()(Uses* p) const { std::free(p); }
    };
    std::int64_t table_start_ = 0;
    std::uint64_t table_bytes_ = 0;
    std::unique_ptr<Uses[], Free> table_;
    std::unordered_map<std::int64_t, Uses> others_;
};

// A mesh with more vertices than 32-bit numbers can count.
extern const std::string too_many_vertices_error;


// What a model has counted at a place of its walk.
struct ModelCounts {
    std::uint32_t materials = 0;
    std::uint32_t vertices = 0;
    std::uint32_t kind_count[2] = {0, 0};
    std::int64_t faces = 0;
    std::int64_t short_faces = 0;

    bool operator==(const ModelCounts&) const = default;
};

template <class Mesh>
class MeshModel {
public:
    explicit MeshModel(Mesh& mesh) : mesh_(mesh) {}

    // The record pass's side (see record_pass.hpp).
    void vertex_table(objfile::BufferedFile&, std::int64_t start, std::int64_t end) { entries_.cover(start, end); }
    void textured_face(std::int32_t reference) { next_kind_.textured_face(reference); }
    void face(std::int32_t colour, std::int64_t corners) {
        auto key = next_kind_.start(colour, corners, faces_, short_faces_);
        ++face_number_;
        keep_ = key.has_value();
        if (!keep_) return;
        textured_ = key->textured;
        mesh_.face(*key);
    }
    void corner() {}
    // A corner whose vertex exists needs no look at its entry.
    bool vertex_line_at(std::int64_t position) {
        if (!keep_) return false;
        Uses& uses = entries_.at(position);
        int kind = textured_ ? 1 : 0;
        if (!uses.has(kind) || uses.face == face_stamp()) return false;
        uses.face = face_stamp();
        mesh_.corner(uses.vertex(kind));
        return true;
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& entry) {
        if (!keep_) return;
        Uses& uses = entries_.at(position);
        // A repeat within one face keeps its vertex to itself.
        bool repeat = uses.face == face_stamp();
        Vertex v = new_vertex(entry);
        if (!repeat) {
            uses.face = face_stamp();
            if (!uses.has(textured_ ? 1 : 0)) uses.keep(v);
        }
        mesh_.corner(v);
    }
    void face_end() {
        if (keep_) mesh_.face_end();
    }
    void placement(std::int64_t data_offset, const objfile::T0F_SEGMENT& segment) {
        if constexpr (requires { mesh_.placement(data_offset, segment); }) mesh_.placement(data_offset, segment);
    }

    std::int64_t faces() const { return faces_; }
    std::int64_t short_faces() const { return short_faces_; }
    std::uint32_t vertices() const { return vertices_; }
    std::uint32_t vertices_of_kind(bool textured) const { return kind_count_[textured ? 1 : 0]; }

private:
    std::uint32_t face_stamp() const { return static_cast<std::uint32_t>(face_number_); }

    Vertex new_vertex(const objfile::VertexEntry& entry) {
        // Numbers + 1 are kept in 32 bits.
        if (vertices_ >= std::numeric_limits<std::uint32_t>::max() - 1) objfile::fatalexit(too_many_vertices_error);
        Vertex v{vertices_++, kind_count_[textured_ ? 1 : 0]++, textured_};
        mesh_.vertex(v, entry);
        return v;
    }

    using Uses = KindVertexUses;

    Mesh& mesh_;
    EntryTable<Uses> entries_;
    std::uint32_t vertices_ = 0;
    std::uint32_t kind_count_[2] = {0, 0};
    NextFaceKind next_kind_;
    bool textured_ = false;
    bool keep_ = false;
    std::int64_t face_number_ = 0;
    std::int64_t faces_ = 0;
    std::int64_t short_faces_ = 0;
};

}  // namespace meshconv
