// Layout of an object file (.3DO): header, three name tables, data area with
// vertex table and record stream. Every field is a signed 32-bit little-endian
// integer; the structures here are decoded and encoded byte by byte, never by
// casting file bytes onto them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace objfile {

constexpr int header_size = 20;
constexpr int name_entry_length = 8;
constexpr int max_names = 100;
constexpr int record_word_size = 4;
constexpr int vertex_entry_size = 20;
constexpr int placement_size = 28;
constexpr std::uint8_t marker_byte = 0x80;

inline std::int32_t get_le32(const unsigned char* p) {
    std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

inline void put_le32(unsigned char* p, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

struct F3DO_HEADER {
    std::int32_t length1 = 0;  // byte length of the data area
    std::int32_t length2 = 0;  // not interpreted
    std::int32_t mipcnt = 0;
    std::int32_t pmpcnt = 0;
    std::int32_t f3docnt = 0;

    static F3DO_HEADER decode(const unsigned char* p);
    void encode(unsigned char* p) const;
};

// Fixed part of a type 1 record (polygon).
struct T01_HEADER {
    std::int32_t colour = 0;
    std::int32_t vertices = 0;  // the polygon has vertices + 1 corners

    static constexpr int size = 8;
    static T01_HEADER decode(const unsigned char* p);
    void encode(unsigned char* p) const;
};

// Fixed part of a type 2 record (textured polygon).
struct T02_HEADER {
    std::int32_t reference = 0;
    std::int32_t colour = 0;
    std::int32_t vertices = 0;

    static constexpr int size = 12;
    static T02_HEADER decode(const unsigned char* p);
    void encode(unsigned char* p) const;
};

// Body of a type 15 record: the placement of another object.
struct T0F_SEGMENT {
    std::int32_t position[3] = {0, 0, 0};
    std::int32_t orientation[3] = {0, 0, 0};
    std::int32_t number = 0;  // -(k + 1) selects entry k of the 3DO name table

    static constexpr int size = placement_size;
    static T0F_SEGMENT decode(const unsigned char* p);
    void encode(unsigned char* p) const;
};

struct VertexEntry {
    std::int32_t zero = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::int32_t texture = 0;

    static VertexEntry decode(const unsigned char* p) {
        return {get_le32(p), get_le32(p + 4), get_le32(p + 8), get_le32(p + 12), get_le32(p + 16)};
    }
    void encode(unsigned char* p) const;
};

// The three parts of a record word: type byte, 16-bit mid value, marker byte.
struct RecordWord {
    std::uint8_t otype = 0;
    std::int16_t mtype = 0;
    std::uint8_t rtype = 0;

    bool is_record_word() const { return mtype == 0 && rtype == marker_byte; }
};

// Fixed part of the body of a record type; nullopt for the invalid types
// 0, 14 and 18 to 255. Types 1 and 2 give their fixed header only.
inline std::optional<int> fixed_body_size(int type) {
    constexpr int sizes[18] = {-1, 8, 12, 12, 12, 24, 28, 32, 32, 32, 28, 4, 16, 32, -1, 28, 8, 16};
    if (type < 0 || type > 17 || sizes[type] < 0) return std::nullopt;
    return sizes[type];
}

// File offset of the data area: 20 + 8 * (mipcnt + pmpcnt + f3docnt),
// computed in 64 bits so that no count can overflow it.
std::int64_t data_area_start(const F3DO_HEADER& header);

// Index into the 3DO name table selected by a placement's `number`, or
// nullopt when it selects no entry of a table of `f3docnt` names.
std::optional<int> tdo_index(std::int32_t number, std::int32_t f3docnt);

// An 8-byte name table entry as a string, ending at its first NUL.
std::string entry_name(const unsigned char* entry);

}  // namespace objfile
