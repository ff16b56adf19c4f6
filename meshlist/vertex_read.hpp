// The vertex entry a polygon corner leads to, read and checked: the one
// lookup that the text and the JSON listing share.
#pragma once

#include <cstdint>
#include <span>

#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshlist {

// Where the lookups read the file: its block cache, or its mapping, which
// threads may share (the file must be mapped).
enum class VertexReads { cached, mapped };

inline std::span<const unsigned char> vertex_window(objfile::BufferedFile& file, VertexReads reads,
                                                    std::int64_t position) {
    return reads == VertexReads::mapped ? file.shared_window(position) : file.window(position);
}

// The entry at data offset `offset`, the data area starting at file position
// `vpos`. An entry outside the file or whose first value is not 0 ends the
// listing. Inline: the text listing's lookups of new entries run through it.
inline objfile::VertexEntry read_vertex(objfile::BufferedFile& file, std::int64_t vpos, std::int32_t offset,
                                        VertexReads reads = VertexReads::cached) {
    std::int64_t position = vpos + offset;
    if (position < 0) objfile::fatalexit("Couldn't seek to vertex information.\n");
    // The entry straight from the file's cached block, or its mapping, where
    // it lies in one. The mapping holds the whole file: the entry is there
    // or beyond its end.
    unsigned char spare[objfile::vertex_entry_size];
    const unsigned char* raw = spare;
    auto w = vertex_window(file, reads, position);
    if (w.size() >= sizeof spare) raw = w.data();
    else if (reads == VertexReads::mapped || file.read_at(position, spare, sizeof spare) != sizeof spare)
        objfile::fatalexit("Couldn't read vertex.\n");
    auto v = objfile::VertexEntry::decode(raw);
    if (v.zero != 0) objfile::fatalexit("Assumption error - vertex[0] not 0\n");
    return v;
}

// The texture word's two halves: remainder and quotient of the signed
// division by 65536.
inline std::int32_t texture_remainder(std::int32_t texture) { return texture % 65536; }
inline std::int32_t texture_quotient(std::int32_t texture) { return texture / 65536; }

}  // namespace meshlist
