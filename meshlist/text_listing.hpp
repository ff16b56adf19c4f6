// The listing as text: each record a line that starts with a line end, its
// data offset and type, then the texts of its values.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "meshlist/decimal.hpp"
#include "meshlist/tables.hpp"
#include "meshlist/vertex_text.hpp"
#include "objfile/cp437.hpp"
#include "objfile/output.hpp"

namespace meshlist {

// How the listing writes the names of the file: their bytes as stored, or,
// for a terminal, with their control codes shown as '?'.
enum class NameBytes { as_stored, terminal_safe };

// Formats what RecordWalk reports: `record` opens a line and the other calls append to it, so the
// last line stays without a line end. Numbers are written straight into room reserved for the
// longest case, and only the length used is committed.
class TextListing {
public:
    TextListing(objfile::BufferedFile& file, std::int64_t vpos, objfile::OutBuffer& out,
                VertexReads reads = VertexReads::cached, NameBytes names = NameBytes::as_stored)
        : vertices_(file, vpos, reads), out_(out), names_(names) {}

    void record(std::int64_t offset, std::uint8_t type) {
        // The longest line start takes 22 characters: 2, up to 10 offset digits, 7 for "] Type "
        // and 3 type digits.
        char* start = out_.reserve(32);
        char* p = start;
        *p++ = '\n';
        *p++ = '[';
        // Only the low 32 bits of the offset are printed.
        p = put_padded(p, static_cast<std::uint32_t>(offset), 6);
        std::memcpy(p, "] Type ", 7);
        p = put_padded(p + 7, type, 2);
        out_.commit(static_cast<std::size_t>(p - start));
    }

    void colour(std::int32_t value) {
        char* start = out_.reserve(16);
        std::memcpy(start, " colour=", 8);
        // Only the low byte counts: 261 lists as 5 and -1 as 255.
        char* p = put_padded(start + 8, static_cast<std::uint32_t>(value) & 0xFFu, 1);
        out_.commit(static_cast<std::size_t>(p - start));
    }

    void tmap(std::int32_t value) {
        out_.put(" tmap=");
        put_number(value);
    }

    void size(std::int32_t value) {
        out_.put(" size=");
        put_number(value);
    }

    void prefetch(std::int32_t offset) { vertices_.prefetch(offset); }
    void corner(std::int32_t offset, bool textured) { vertices_.getvertex(offset, textured, out_); }

    // The text shows just the name; which table it came from and its index are dropped.
    void name(Reference, std::int32_t, std::string_view name) {
        out_.put(' ');
        if (names_ == NameBytes::terminal_safe) out_.put(objfile::terminal_safe_bytes(name));
        else out_.put(name);
    }

    // `n` is the value's number in the body and must be 0 to 5, since it indexes `before`
    // unchecked. Values 0 to 2 make " position=(1,2,3)", and 3 to 5 the orientation group in the
    // same way.
    void position(std::int64_t n, std::int32_t value) {
        static constexpr std::string_view before[6] = {" position=(", ",", ",", " orientation=(", ",", ","};
        out_.put(before[n]);
        put_number(value);
        if (n == 2 || n == 5) out_.put(')');
    }

    void value(std::int32_t value) {
        out_.put(' ');
        put_number(value);
    }

    void bracketed(std::int32_t value) {
        // At most 14 characters: " [", the 11 of -2147483648 and "]".
        char* start = out_.reserve(16);
        start[0] = ' ';
        start[1] = '[';
        char* p = put_decimal(start + 2, value);
        *p++ = ']';
        out_.commit(static_cast<std::size_t>(p - start));
    }

private:
    void put_number(std::int32_t value) {
        char* start = out_.reserve(16);
        out_.commit(static_cast<std::size_t>(put_decimal(start, value) - start));
    }

    // Lives as long as the listing, so texts formatted for one polygon serve later ones, across
    // passes too.
    VertexTexts vertices_;
    objfile::OutBuffer& out_;
    NameBytes names_;
};

}  // namespace meshlist
