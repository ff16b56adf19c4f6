/*
 * Looks up one vertex entry by data offset, taking its bytes from the file's cached block or from
 * a copy, and ends the listing if it cannot be read or its first value is not 0.
 */
#include "meshlist/vertex_read.hpp"

#include "objfile/fatal.hpp"

namespace meshlist {

objfile::VertexEntry read_vertex(objfile::BufferedFile& file, std::int64_t vpos, std::int32_t offset) {
    // Added in 64 bits, so a large offset cannot wrap. A negative offset passes while the sum is
    // not negative: 100 and -40 give 60.
    std::int64_t position = vpos + offset;
    if (position < 0) objfile::fatalexit("Couldn't seek to vertex information.\n");
    // The entry straight from the file's cached block where it lies in one.
    unsigned char spare[objfile::vertex_entry_size];
    const unsigned char* raw = spare;
    auto w = file.window(position);
    if (w.size() >= sizeof spare) raw = w.data();
    else if (file.read_at(position, spare, sizeof spare) != sizeof spare) objfile::fatalexit("Couldn't read vertex.\n");
    auto v = objfile::VertexEntry::decode(raw);
    if (v.zero != 0) objfile::fatalexit("Assumption error - vertex[0] not 0\n");
    return v;
}

}  // namespace meshlist
