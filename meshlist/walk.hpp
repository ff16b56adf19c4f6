// The walk over the data area: a searching state that passes the vertex
// table and anything else until a word with marker byte 0x80 appears, then
// records followed by their body sizes. The walk decides what every value
// of a record is and checks it; a listing (TextListing, JsonListing) is told
// each record and each value by what it is, and writes it in its own form.
//
// The walk takes whole 4-byte words. Every decision of the walk falls on
// the marker byte of a word (byte 3) and every value is listed on its last
// byte, while the other bytes only note the type byte, so a word gives the
// same listing as its four bytes taken one at a time. The incomplete word
// at the end of a data area whose length is not a multiple of 4 shows
// nothing and is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "meshlist/tables.hpp"

namespace meshlist {

// What a listing offers the walk (the walk is built for each listing, so
// that the calls of the text listing's hot path are inlined):
//   record(offset, type)        a record starts at data offset `offset`
//   colour(value)               the colour index in the value's low byte
//   tmap(value), size(value)    the texture map reference, the size value
//   prefetch(offset)            the corner of `offset` comes soon (changes nothing)
//   corner(offset, textured)    a polygon corner: the vertex offset
//   name(reference, index, n)   the entry `index` of a name table, text `n`
//   position(n, value)          placement value n: position 0..2, orientation 3..5
//   value(value)                a value no rule interprets
//   bracketed(value)            a value of a value list, or one the walk lists bracketed
//   lists_values                (optional, static) false: only the values the walk
//                               itself needs are told, the rest passed in one step
// The state of a walk between two words (the members of RecordWalk below).
struct WalkPosition {
    bool part;
    std::int64_t partbytes, partbyte;
    std::uint8_t type;
    std::int64_t bc;
};

template <class Listing>
class RecordWalk {
public:
    // The walk holds its listing, made from `listing_args`.
    template <class... Args>
    RecordWalk(const ObjectTables& tables, Args&&... listing_args)
        : tables_(tables), listing_(std::forward<Args>(listing_args)...) {}

    // Lists the next `bytes` bytes of the data area; they follow the ones
    // passed before, and every call but the last passes a multiple of 4.
    void pass(const unsigned char* buf, std::size_t bytes);

    // Where the walk stands in the data area; a walk that resumes there
    // lists the bytes that follow as this one would.
    WalkPosition position() const { return {part, partbytes, partbyte, type, bc}; }
    void resume(const WalkPosition& at) {
        part = at.part;
        partbytes = at.partbytes;
        partbyte = at.partbyte;
        type = at.type;
        bc = at.bc;
    }

private:
    const unsigned char* pass_corners(const unsigned char* word, const unsigned char* end);
    const unsigned char* pass_unlisted(const unsigned char* word, const unsigned char* end);
    void record_word_due(const unsigned char* word);
    void open_record();
    void body_value(std::int32_t value);
    bool field_rule(std::int64_t n, std::int32_t value);
    void grow_body(std::int64_t count);
    void list_name(const NameTable& table, Reference reference, std::int32_t count, std::int32_t index,
                   const char* range_message);

    const ObjectTables& tables_;
    Listing listing_;

    bool part = false;          // false: searching for a record word; true: walking records
    std::int64_t partbytes = 0;  // body size of the current record
    std::int64_t partbyte = 0;   // body offset of the current word; >= partbytes when a record word is due
    std::uint8_t type = 0;       // type byte of the last record word seen or due
    std::int64_t bc = 0;         // data offset of the current word
};

}  // namespace meshlist
