// The listing as one JSON document, for scripts:
//
//   {"header":{"length1":…,"length2":…,"mipcnt":…,"pmpcnt":…,"f3docnt":…},
//    "mip_names":[…],"pmp_names":[…],"object_names":[…],"data_start":D,
//    "records":[
//    {"offset":60,"type":1,"colour":5,"corners":[{"offset":0,"x":0,"y":0,"z":0},…]},
//    {"offset":84,"type":2,"tmap":7,"colour":12,"corners":[{…,"texture":[3,5]},…]},
//    {"offset":…,"type":3,"pmp":{"index":0,"name":"…"},"size":…,"values":[…]},
//    {"offset":…,"type":4,"mip":{"index":0,"name":"…"},"colour":…,"values":[…]},
//    {"offset":112,"type":15,"position":[…],"orientation":[…],"object":{"index":0,"name":"CAR"}},
//    {"offset":144,"type":11,"values":[111,222]}
//    ]}
//
// One record a line. Names are decoded from code page 437. "values" holds a
// record's values that no rule interprets, in body order, and is there from
// the start for the types that hold nothing else. After a fault the record
// it happened in keeps what was listed of it, and the document ends with
// "error", the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meshlist/tables.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/json_stream.hpp"

namespace meshlist {

// Begins the document with everything before the records and opens the
// array of records.
void begin_json_listing(objfile::JsonStream& document, const ObjectTables& tables);

// Ends the document after a failure with `message`, whatever was open;
// nothing when the document was complete.
void end_json_listing(objfile::JsonStream& document, const std::string& message);

// Writes each value into the document as the walk passes it; only the list
// that is open in the current record is remembered.
class JsonListing {
public:
    JsonListing(objfile::BufferedFile& file, std::int64_t vpos, objfile::JsonStream& document)
        : file_(file), vpos_(vpos), document_(document) {}

    void record(std::int64_t offset, std::uint8_t type);
    void colour(std::int32_t value);
    void tmap(std::int32_t value) { scalar("tmap", value); }
    void size(std::int32_t value) { scalar("size", value); }
    void prefetch(std::int32_t) {}
    void corner(std::int32_t offset, bool textured);
    void name(Reference reference, std::int32_t index, std::string_view name);
    void position(std::int64_t n, std::int32_t value) { list_element(n < 3 ? List::position : List::orientation, value); }
    void value(std::int32_t value) { list_element(List::values, value); }
    void bracketed(std::int32_t value) { list_element(List::values, value); }

private:
    enum class List { none, corners, values, position, orientation };

    void end_record();
    void scalar(std::string_view key, std::int64_t value);
    void list_element(List list, std::int32_t value);
    void open_list(List list);
    void close_list();

    objfile::BufferedFile& file_;
    std::int64_t vpos_;
    objfile::JsonStream& document_;
    bool in_record_ = false;
    List open_list_ = List::none;
};

}  // namespace meshlist
