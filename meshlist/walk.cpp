#include "meshlist/walk.hpp"

#include <charconv>
#include <string>

#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshlist {

namespace {

// The first two bytes of a value as a signed 16-bit number: the part of a
// count that enters the body size.
std::int64_t low_half(std::int32_t value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

char* put_number(char* p, std::int64_t value) { return std::to_chars(p, p + 24, value).ptr; }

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

void RecordWalk::pass(const unsigned char* buf, std::size_t bytes) {
    const unsigned char* end = buf + (bytes & ~std::size_t{3});
    for (const unsigned char* word = buf; word != end; word += 4, bc += 4) {
        if (part && partbyte < partbytes) {
            body_value(objfile::get_le32(word));
            partbyte += 4;
        } else if (part) {
            record_word_due(word);
        } else {
            type = word[0];
            if (word[3] == objfile::marker_byte) open_record();
        }
    }
    bc += static_cast<std::int64_t>(bytes & 3);
}

void RecordWalk::record_word_due(const unsigned char* word) {
    type = word[0];
    if (word[3] == objfile::marker_byte) return open_record();
    if (word[3] != 0) objfile::fatalexit("Expected 0x80, type = 0x" + hex_upper(type) + "\n");
    // A word with marker byte 0 ends the records: search again.
    part = false;
}

void RecordWalk::open_record() {
    auto size = objfile::fixed_body_size(type);
    if (!size) objfile::fatalexit("Unknown type " + std::to_string(type) + "\n");
    part = true;
    partbytes = *size;
    partbyte = 0;
    out_.put("\n[");
    out_.put_int(bc, 6);
    out_.put("] Type ");
    out_.put_int(type, 2);
}

void RecordWalk::body_value(std::int32_t value) {
    if (field_rule(partbyte / 4, value)) return;
    out_.put(' ');
    out_.put_int(value);
}

// The text of value `n` of the current record's body, or false when the
// value gets the plain default print.
bool RecordWalk::field_rule(std::int64_t n, std::int32_t value) {
    switch (type) {
    case 1:
        if (n == 0) put_colour(value);
        else if (n == 1) grow_body(low_half(value) + 1);
        else out_.put(getvertex(value, false));
        return true;
    case 2:
        if (n == 0) {
            out_.put(" tmap=");
            out_.put_int(value);
        } else if (n == 1) {
            put_colour(value);
        } else if (n == 2) {
            grow_body(low_half(value) + 1);
        } else {
            out_.put(getvertex(value, true));
        }
        return true;
    case 3:
        if (n == 0) {
            put_name(tables_.pmps, tables_.header.pmpcnt, value, "PMP for type 3 out of range (");
        } else if (n == 1) {
            out_.put(" size=");
            out_.put_int(value);
        } else {
            return false;
        }
        return true;
    case 4:
        if (n == 0) put_name(tables_.mips, tables_.header.mipcnt, value, "MIP for type 4 out of range (");
        else if (n == 1) put_colour(value);
        else put_bracketed(value);
        return true;
    case 5:
    case 6:
    case 8:
    case 10:
        if (n < 5) return false;
        put_bracketed(value);
        return true;
    case 7:
    case 9:
    case 13:
        if (n < 6) return false;
        put_bracketed(value);
        return true;
    case 11:
        if (n == 0) grow_body(low_half(value));
        else put_bracketed(value);
        return true;
    case 15:
        if (n < 6) {
            static constexpr std::string_view before[6] = {" position=(", ",", ",", " orientation=(", ",", ","};
            out_.put(before[n]);
            out_.put_int(value);
            if (n == 2 || n == 5) out_.put(')');
        } else {
            auto index = objfile::tdo_index(value, tables_.header.f3docnt);
            if (!index) objfile::fatalexit("3DO for type 15 out of range (" + std::to_string(value) + ").\n");
            out_.put(' ');
            out_.put(getname(tables_.tdos, *index));
        }
        return true;
    case 16:
        if (n == 1) grow_body(low_half(value));
        else put_bracketed(value);
        return true;
    default:  // types 12 and 17
        return false;
    }
}

// A count passes: its values or vertex offsets lengthen the body.
void RecordWalk::grow_body(std::int64_t count) { partbytes += 4 * count; }

// The text " (x,y,z)", or " (x,y,z {u,v})" for a textured polygon, of the
// vertex entry at data offset `offset`.
std::string_view RecordWalk::getvertex(std::int32_t offset, bool textured) {
    std::int64_t position = tables_.vpos + offset;
    if (position < 0) objfile::fatalexit("Couldn't seek to vertex information.\n");
    unsigned char raw[objfile::vertex_entry_size];
    if (file_.read_at(position, raw, sizeof raw) != sizeof raw) objfile::fatalexit("Couldn't read vertex.\n");
    auto v = objfile::VertexEntry::decode(raw);
    if (v.zero != 0) objfile::fatalexit("Assumption error - vertex[0] not 0\n");

    char* p = vstring;
    *p++ = ' ';
    *p++ = '(';
    p = put_number(p, v.x);
    *p++ = ',';
    p = put_number(p, v.y);
    *p++ = ',';
    p = put_number(p, v.z);
    if (textured) {
        *p++ = ' ';
        *p++ = '{';
        p = put_number(p, v.texture % 65536);
        *p++ = ',';
        p = put_number(p, v.texture / 65536);
        *p++ = '}';
    }
    *p++ = ')';
    return {vstring, static_cast<std::size_t>(p - vstring)};
}

void RecordWalk::put_bracketed(std::int32_t value) {
    out_.put(" [");
    out_.put_int(value);
    out_.put(']');
}

void RecordWalk::put_colour(std::int32_t value) {
    out_.put(" colour=");
    out_.put_int(static_cast<std::uint32_t>(value) & 0xFFu);
}

// The name that `index` selects in a table of `count` names.
void RecordWalk::put_name(const NameTable& table, std::int32_t count, std::int32_t index,
                          const char* range_message) {
    if (index < 0 || index >= count) objfile::fatalexit(range_message + std::to_string(index) + ").\n");
    out_.put(' ');
    out_.put(getname(table, index));
}

}  // namespace meshlist
