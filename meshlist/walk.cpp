#include "meshlist/walk.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "meshlist/json_listing.hpp"
#include "meshlist/split_listing.hpp"
#include "meshlist/text_listing.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshlist {

namespace {

// The first two bytes of a value as a signed 16-bit number: the part of a
// count that enters the body size.
std::int64_t low_half(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

// The number of the last value of a record of `type` that the walk itself
// needs, to check it or to learn the body's size; -1 for none.
std::int64_t last_value_the_walk_needs(std::uint8_t type) {
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 3:
    case 4:
    case 11: return 0;
    case 15: return 6;
    case 16: return 1;
    default: return -1;
    }
}

// Whether the walk tells the listing each value; a listing that lists
// nothing (RecordsOnly) says it need not.
template <class Listing>
constexpr bool tells_values() {
    if constexpr (requires { Listing::lists_values; }) return Listing::lists_values;
    return true;
}

std::string hex_upper(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

}  // namespace

template <class Listing>
void RecordWalk<Listing>::pass(const unsigned char* buf, std::size_t bytes) {
    const unsigned char* end = buf + (bytes & ~std::size_t{3});
    for (const unsigned char* word = buf; word != end;) {
        if (part && partbyte < partbytes) {
            if constexpr (!tells_values<Listing>()) {
                if (partbyte / 4 > last_value_the_walk_needs(type)) {
                    word = pass_unlisted(word, end);
                    continue;
                }
            }
            // Corner lists, the bulk of a mesh, go through a loop of their own.
            if ((type == 1 && partbyte >= 8) || (type == 2 && partbyte >= 12)) {
                word = pass_corners(word, end);
                continue;
            }
            body_value(objfile::get_le32(word));
            partbyte += 4;
        } else if (part) {
            record_word_due(word);
        } else {
            type = word[0];
            if (word[3] == objfile::marker_byte) open_record();
        }
        word += 4;
        bc += 4;
    }
    bc += static_cast<std::int64_t>(bytes & 3);
}

// The vertex offsets of a polygon's corner list, as far as this part of the
// data area holds them.
template <class Listing>
const unsigned char* RecordWalk<Listing>::pass_corners(const unsigned char* word, const unsigned char* end) {
    std::int64_t words = std::min((partbytes - partbyte) / 4, static_cast<std::int64_t>(end - word) / 4);
    bool textured = type == 2;
    for (std::int64_t k = 0; k < words; ++k) listing_.prefetch(objfile::get_le32(word + 4 * k));
    for (std::int64_t k = 0; k < words; ++k, word += 4) listing_.corner(objfile::get_le32(word), textured);
    partbyte += 4 * words;
    bc += 4 * words;
    return word;
}

// The rest of the current body, as far as this part of the data area holds
// it, for a listing that is not told its values.
template <class Listing>
const unsigned char* RecordWalk<Listing>::pass_unlisted(const unsigned char* word, const unsigned char* end) {
    std::int64_t bytes = std::min(partbytes - partbyte, static_cast<std::int64_t>(end - word));
    partbyte += bytes;
    bc += bytes;
    return word + bytes;
}

template <class Listing>
void RecordWalk<Listing>::record_word_due(const unsigned char* word) {
    type = word[0];
    if (word[3] == objfile::marker_byte) return open_record();
    if (word[3] != 0) objfile::fatalexit("Expected 0x80, type = 0x" + hex_upper(type) + "\n");
    // A word with marker byte 0 ends the records: search again.
    part = false;
}

template <class Listing>
void RecordWalk<Listing>::open_record() {
    auto size = objfile::fixed_body_size(type);
    if (!size) objfile::fatalexit("Unknown type " + std::to_string(type) + "\n");
    part = true;
    partbytes = *size;
    partbyte = 0;
    listing_.record(bc, type);
}

template <class Listing>
void RecordWalk<Listing>::body_value(std::int32_t value) {
    if (!field_rule(partbyte / 4, value)) listing_.value(value);
}

// The text of value `n` of the current record's body, or false when the
// value gets the plain default print.
template <class Listing>
bool RecordWalk<Listing>::field_rule(std::int64_t n, std::int32_t value) {
    switch (type) {
    case 1:
        if (n == 0) listing_.colour(value);
        else if (n == 1) grow_body(low_half(value) + 1);
        else listing_.corner(value, false);
        return true;
    case 2:
        if (n == 0) listing_.tmap(value);
        else if (n == 1) listing_.colour(value);
        else if (n == 2) grow_body(low_half(value) + 1);
        else listing_.corner(value, true);
        return true;
    case 3:
        if (n == 0) {
            list_name(tables_.pmps, Reference::pmp, tables_.header.pmpcnt, value, "PMP for type 3 out of range (");
        } else if (n == 1) {
            listing_.size(value);
        } else {
            return false;
        }
        return true;
    case 4:
        if (n == 0) list_name(tables_.mips, Reference::mip, tables_.header.mipcnt, value, "MIP for type 4 out of range (");
        else if (n == 1) listing_.colour(value);
        else listing_.bracketed(value);
        return true;
    case 5:
    case 6:
    case 8:
    case 10:
        if (n < 5) return false;
        listing_.bracketed(value);
        return true;
    case 7:
    case 9:
    case 13:
        if (n < 6) return false;
        listing_.bracketed(value);
        return true;
    case 11:
        if (n == 0) grow_body(low_half(value));
        else listing_.bracketed(value);
        return true;
    case 15:
        if (n < 6) {
            listing_.position(n, value);
        } else {
            auto index = objfile::tdo_index(value, tables_.header.f3docnt);
            if (!index) objfile::fatalexit("3DO for type 15 out of range (" + std::to_string(value) + ").\n");
            listing_.name(Reference::object, *index, getname(tables_.tdos, *index));
        }
        return true;
    case 16:
        if (n == 1) grow_body(low_half(value));
        else listing_.bracketed(value);
        return true;
    default:  // types 12 and 17
        return false;
    }
}

// A count passes: its values or vertex offsets lengthen the body.
template <class Listing>
void RecordWalk<Listing>::grow_body(std::int64_t count) { partbytes += 4 * count; }

// The name that `index` selects in a table of `count` names.
template <class Listing>
void RecordWalk<Listing>::list_name(const NameTable& table, Reference reference, std::int32_t count,
                                    std::int32_t index, const char* range_message) {
    if (index < 0 || index >= count) objfile::fatalexit(range_message + std::to_string(index) + ").\n");
    listing_.name(reference, index, getname(table, index));
}

template class RecordWalk<TextListing>;
template class RecordWalk<JsonListing>;
template class RecordWalk<RecordsOnly>;

}  // namespace meshlist
