// The text of a vertex entry as a polygon corner lists it, " (x,y,z)" or,
// for a textured polygon, " (x,y,z {u,v})".
//
// The corners of a mesh use each vertex entry many times, mostly close
// together in the record stream, so the texts of recently used entries are
// kept in a small direct-mapped table. Only a lookup that succeeded fills
// it, and the file does not change under the listing, so a text from the
// table is the text a fresh lookup would give. A lookup formats only the
// text that is printed: the textured one waits until a textured polygon
// lists the entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "meshlist/vertex_read.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/output.hpp"

namespace meshlist {

class VertexTexts {
public:
    VertexTexts(objfile::BufferedFile& file, std::int64_t vpos, VertexReads reads)
        : file_(file), vpos_(vpos), reads_(reads) {}

    // Starts fetching what a lookup of `offset` reads into the processor's
    // cache, so that the lookups of a polygon's corners wait for memory side
    // by side instead of one after the other. Changes nothing.
    void prefetch(std::int32_t offset) {
        const Entry& e = slots_[slot_of(offset)];
        if (e.offset == offset && e.plain_length != 0) return;
        auto w = vertex_window(file_, reads_, vpos_ + offset);
        if (!w.empty()) __builtin_prefetch(w.data());
    }

    // Appends the text of the vertex entry at data offset `offset` to `out`.
    void getvertex(std::int32_t offset, bool textured, objfile::OutBuffer& out) {
        Entry& e = slots_[slot_of(offset)];
        if (e.offset != offset || e.plain_length == 0) fill(e, offset);
        if (textured && e.textured_length == 0) fill_textured(e);
        // A copy of the whole fixed-size text buffer is cheaper than one of
        // the exact length; only the text's length is taken. The plain text
        // ends where the texture part begins.
        char* p = out.reserve(text_capacity);
        std::memcpy(p, e.text, text_capacity);
        if (textured) return out.commit(e.textured_length);
        p[e.plain_length - 1] = ')';
        out.commit(e.plain_length);
    }

private:
    static constexpr std::size_t slot_count = 1024;
    static constexpr std::size_t text_capacity = 54;  // the longest text

    // One cache line. The text is the plain one, " (x,y,z)", until a
    // textured polygon lists the entry; from then on the textured one,
    // " (x,y,z {u,v})", whose first plain_length - 1 characters are the
    // plain text's.
    struct alignas(64) Entry {
        std::int32_t offset = 0;
        std::int32_t texture = 0;
        std::uint8_t plain_length = 0;     // 0: the slot holds no entry yet
        std::uint8_t textured_length = 0;  // 0 until a textured polygon lists the entry
        char text[text_capacity] = {};
    };
    static_assert(sizeof(Entry) == 64);

    // Consecutive vertex entries go to consecutive slots.
    static std::size_t slot_of(std::int32_t offset) {
        return static_cast<std::uint32_t>(offset) / 20 % slot_count;
    }
    void fill(Entry& e, std::int32_t offset);
    static void fill_textured(Entry& e);

    objfile::BufferedFile& file_;
    std::int64_t vpos_;
    VertexReads reads_;
    std::vector<Entry> slots_ = std::vector<Entry>(slot_count);
};

}  // namespace meshlist
