// The walk over the data area: a searching state that passes the vertex
// table and anything else until a word with marker byte 0x80 appears, then
// records followed by their body sizes, each listed as a header line and the
// texts of its values.
//
// The walk takes whole 4-byte words. Every decision of the walk falls on
// the marker byte of a word (byte 3) and every value is printed on its last
// byte, while the other bytes only note the type byte, so a word gives the
// same listing as its four bytes taken one at a time. The incomplete word
// at the end of a data area whose length is not a multiple of 4 shows
// nothing and is passed over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "meshlist/tables.hpp"
#include "meshlist/vertex_text.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/output.hpp"

namespace meshlist {

class RecordWalk {
public:
    RecordWalk(const ObjectTables& tables, objfile::BufferedFile& file, objfile::OutBuffer& out)
        : tables_(tables), vertices_(file, tables.vpos), out_(out) {}

    // Lists the next `bytes` bytes of the data area; they follow the ones
    // passed before, and every call but the last passes a multiple of 4.
    void pass(const unsigned char* buf, std::size_t bytes);

private:
    const unsigned char* pass_corners(const unsigned char* word, const unsigned char* end);
    void record_word_due(const unsigned char* word);
    void open_record();
    void body_value(std::int32_t value);
    bool field_rule(std::int64_t n, std::int32_t value);
    void grow_body(std::int64_t count);

    void put_number(std::int32_t value);
    void put_bracketed(std::int32_t value);
    void put_colour(std::int32_t value);
    void put_name(const NameTable& table, std::int32_t count, std::int32_t index, const char* range_message);

    const ObjectTables& tables_;
    VertexTexts vertices_;
    objfile::OutBuffer& out_;

    bool part = false;          // false: searching for a record word; true: walking records
    std::int64_t partbytes = 0;  // body size of the current record
    std::int64_t partbyte = 0;   // body offset of the current word; >= partbytes when a record word is due
    std::uint8_t type = 0;       // type byte of the last record word seen or due
    std::int64_t bc = 0;         // data offset of the current word
};

}  // namespace meshlist
