/*
 * Converts headers, polygon records, placements and vertices between structures and little-endian
 * bytes, and works out positions and names in the name tables. The offsets are written by hand, so
 * a structure's `decode` and `encode` must change together. Buffer lengths are not checked: the
 * caller provides room for the whole structure.
 */
#include "objfile/format.hpp"

#include <cstring>

namespace objfile {

F3DO_HEADER F3DO_HEADER::decode(const unsigned char* p) {
    return {get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12), get_le32(p + 16)};
}

void F3DO_HEADER::encode(unsigned char* p) const {
    put_le32(p, length1);
    put_le32(p + 4, length2);
    put_le32(p + 8, mipcnt);
    put_le32(p + 12, pmpcnt);
    put_le32(p + 16, f3docnt);
}

T01_HEADER T01_HEADER::decode(const unsigned char* p) { return {get_le32(p), get_le32(p + 4)}; }

void T01_HEADER::encode(unsigned char* p) const {
    put_le32(p, colour);
    put_le32(p + 4, vertices);
}

T02_HEADER T02_HEADER::decode(const unsigned char* p) {
    return {get_le32(p), get_le32(p + 4), get_le32(p + 8)};
}

void T02_HEADER::encode(unsigned char* p) const {
    put_le32(p, reference);
    put_le32(p + 4, colour);
    put_le32(p + 8, vertices);
}

T0F_SEGMENT T0F_SEGMENT::decode(const unsigned char* p) {
    T0F_SEGMENT s;
    // Position takes bytes 0 to 11 and orientation 12 to 23, which leaves 24 to 27 for the number.
    for (int i = 0; i < 3; ++i) {
        s.position[i] = get_le32(p + 4 * i);
        s.orientation[i] = get_le32(p + 12 + 4 * i);
    }
    s.number = get_le32(p + 24);
    return s;
}

void T0F_SEGMENT::encode(unsigned char* p) const {
    for (int i = 0; i < 3; ++i) {
        put_le32(p + 4 * i, position[i]);
        put_le32(p + 12 + 4 * i, orientation[i]);
    }
    put_le32(p + 24, number);
}

void VertexEntry::encode(unsigned char* p) const {
    put_le32(p, zero);
    put_le32(p + 4, x);
    put_le32(p + 8, y);
    put_le32(p + 12, z);
    put_le32(p + 16, texture);
}

// With counts 2, 1 and 3 the data area starts at 20 + 8 * 6 = 68.
std::int64_t data_area_start(const F3DO_HEADER& h) {
    return header_size + std::int64_t{name_entry_length} *
                             (std::int64_t{h.mipcnt} + std::int64_t{h.pmpcnt} + std::int64_t{h.f3docnt});
}

std::optional<int> tdo_index(std::int32_t number, std::int32_t f3docnt) {
    // Widened before negating, as the lowest 32-bit value has no positive counterpart. -1 gives
    // entry 0, 0 gives -1 and is refused, and so is -3 in a table of two names.
    std::int64_t k = -std::int64_t{number} - 1;
    if (k < 0 || k >= f3docnt) return std::nullopt;
    return static_cast<int>(k);
}

std::string entry_name(const unsigned char* entry) {
    // A name of the full 8 characters has no NUL, so the search must stop at the entry's end.
    const void* nul = std::memchr(entry, 0, name_entry_length);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - entry)
                        : std::size_t{name_entry_length};
    return std::string(reinterpret_cast<const char*>(entry), n);
}

}  // namespace objfile
