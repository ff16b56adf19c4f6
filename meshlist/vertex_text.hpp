// The text of a vertex entry as a polygon corner lists it, " (x,y,z)" or,
// for a textured polygon, " (x,y,z {u,v})".
//
// The corners of a mesh use each vertex entry many times, mostly close
// together in the record stream, so the texts of recently used entries are
// kept in a small direct-mapped table. Only a lookup that succeeded fills
// it, and the file does not change under the listing, so a text from the
// table is the text a fresh lookup would give. A lookup formats only the
// part that is printed: the texture part of an entry waits until a
// textured polygon uses the entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "objfile/buffered_file.hpp"
#include "objfile/output.hpp"

namespace meshlist {

class VertexTexts {
public:
    VertexTexts(objfile::BufferedFile& file, std::int64_t vpos) : file_(file), vpos_(vpos) {}

    // Starts fetching what a lookup of `offset` reads into the processor's
    // cache, so that the lookups of a polygon's corners wait for memory side
    // by side instead of one after the other. Changes nothing.
    void prefetch(std::int32_t offset) {
        const Entry& e = slots_[slot_of(offset)];
        __builtin_prefetch(&e);
        auto w = file_.window(vpos_ + offset);
        if (!w.empty()) __builtin_prefetch(w.data());
    }

    // Appends the text of the vertex entry at data offset `offset` to `out`.
    void getvertex(std::int32_t offset, bool textured, objfile::OutBuffer& out) {
        Entry& e = slots_[slot_of(offset)];
        if (e.offset != offset) fill(e, offset);
        // Copies of the whole fixed-size parts are cheaper than ones of the
        // exact lengths; only the texts' lengths are taken.
        char* p = out.reserve(xyz_capacity + tail_capacity);
        std::memcpy(p, e.xyz, xyz_capacity);
        if (!textured) {
            p[e.xyz_length] = ')';
            return out.commit(e.xyz_length + 1u);
        }
        if (e.tail_length == 0) fill_tail(e);
        std::memcpy(p + e.xyz_length, e.tail, tail_capacity);
        out.commit(std::size_t{e.xyz_length} + e.tail_length);
    }

private:
    static constexpr std::size_t slot_count = 4096;
    static constexpr std::int64_t empty = INT64_MIN;
    // " (x,y,z" has at most 37 characters, " {u,v})" at most 17.
    static constexpr std::size_t xyz_capacity = 40;
    static constexpr std::size_t tail_capacity = 24;

    struct Entry {
        std::int64_t offset = empty;
        std::int32_t texture = 0;
        std::uint8_t xyz_length = 0;
        std::uint8_t tail_length = 0;  // 0 until the texture part is made
        char xyz[xyz_capacity] = {};
        char tail[tail_capacity] = {};
    };

    // Consecutive vertex entries go to consecutive slots.
    static std::size_t slot_of(std::int32_t offset) {
        return static_cast<std::uint32_t>(offset) / 20 % slot_count;
    }
    void fill(Entry& e, std::int32_t offset);
    static void fill_tail(Entry& e);

    objfile::BufferedFile& file_;
    std::int64_t vpos_;
    std::vector<Entry> slots_ = std::vector<Entry>(slot_count);
};

}  // namespace meshlist
