/*
 * Writes the listing straight into a JSON stream as the record walk reports it, keeping only
 * whether a record is open and which list is open in it. begin_json_listing leaves the array of
 * records open, and each call of record() closes the record before it. The last record stays open
 * for whoever ends the document; after a failure that is end_json_listing.
 */
#include "meshlist/json_listing.hpp"

#include "meshlist/vertex_read.hpp"
#include "objfile/cp437.hpp"

namespace meshlist {

namespace {

using Value = objfile::JsonStream::Value;

// A count of zero or less gives an empty array.
Value names_of(const NameTable& table, std::int32_t count) {
    Value names = Value::array();
    for (std::int32_t k = 0; k < count; ++k) names.push_back(objfile::cp437_to_utf8(getname(table, k)));
    return names;
}

// The object case leaves the switch for the final return, which also covers a value outside the
// enumeration.
const char* key_of(Reference reference) {
    switch (reference) {
    case Reference::pmp: return "pmp";
    case Reference::mip: return "mip";
    case Reference::object: break;
    }
    return "object";
}

}  // namespace

// The caller must have begun the outer object already; the members land in it in the order written
// here.
void begin_json_listing(objfile::JsonStream& document, const ObjectTables& tables) {
    const auto& h = tables.header;
    document.member("header", {{"length1", h.length1},
                               {"length2", h.length2},
                               {"mipcnt", h.mipcnt},
                               {"pmpcnt", h.pmpcnt},
                               {"f3docnt", h.f3docnt}});
    document.member("mip_names", names_of(tables.mips, h.mipcnt));
    document.member("pmp_names", names_of(tables.pmps, h.pmpcnt));
    document.member("object_names", names_of(tables.tdos, h.f3docnt));
    document.member_int("data_start", tables.vpos);
    document.begin_array("records");
}

// Also called when the text listing fails: no document was begun then, the depth is 0 and nothing
// is written.
void end_json_listing(objfile::JsonStream& document, const std::string& message) {
    if (document.depth() == 0) return;  // the document was complete
    while (document.depth() > 1) document.end();
    // Messages carry a line end for standard error; one is dropped for the JSON string.
    std::string line = message;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // At depth 1 the member lands in the outer object, beside "records", and not in the record
    // where the fault came.
    document.member("error", line);
    document.end();
}

void JsonListing::record(std::int64_t offset, std::uint8_t type) {
    end_record();
    document_.begin_object();
    in_record_ = true;
    document_.member_int("offset", offset);
    document_.member_int("type", type);
    // Types of plain values only: their list is there even when empty.
    if (type >= 5 && type != 15) open_list(List::values);
}

// Only the low byte is listed, as an unsigned number: 261 gives 5 and -1 gives 255.
void JsonListing::colour(std::int32_t value) { scalar("colour", static_cast<std::uint32_t>(value) & 0xFFu); }

void JsonListing::corner(std::int32_t offset, bool textured) {
    // Read before anything is opened, so a failing read leaves no half-written corner in the
    // document.
    auto v = read_vertex(file_, vpos_, offset);
    open_list(List::corners);
    document_.begin_object();
    document_.member_int("offset", offset);
    document_.member_int("x", v.x);
    document_.member_int("y", v.y);
    document_.member_int("z", v.z);
    if (textured) {
        document_.begin_array("texture", objfile::JsonStream::Layout::inline_elements);
        document_.element_int(texture_remainder(v.texture));
        document_.element_int(texture_quotient(v.texture));
        document_.end();
    }
    document_.end();
}

// The list is closed first because a named member cannot stand inside an array.
void JsonListing::name(Reference reference, std::int32_t index, std::string_view name) {
    close_list();
    document_.begin_object(key_of(reference));
    document_.member_int("index", index);
    document_.member("name", objfile::cp437_to_utf8(name));
    document_.end();
}

// The stream's end() closes whatever is innermost, so the list has to go before the record. Does
// nothing before the first record.
void JsonListing::end_record() {
    if (!in_record_) return;
    close_list();
    document_.end();
    in_record_ = false;
}

void JsonListing::scalar(std::string_view key, std::int64_t value) {
    close_list();
    document_.member_int(key, value);
}

void JsonListing::list_element(List list, std::int32_t value) {
    open_list(list);
    document_.element_int(value);
}

// Values of the same list in a row share one array; another list closes it first. The position
// value with `n` 3, for example, ends "position" and begins "orientation". A list taken up again
// after being closed would begin a second member of the same name.
void JsonListing::open_list(List list) {
    if (open_list_ == list) return;
    close_list();
    // Indexed by the number of the List enumerator, so the order must match the enumeration.
    static constexpr std::string_view keys[] = {"", "corners", "values", "position", "orientation"};
    document_.begin_array(keys[static_cast<int>(list)], objfile::JsonStream::Layout::inline_elements);
    open_list_ = list;
}

void JsonListing::close_list() {
    if (open_list_ == List::none) return;
    document_.end();
    open_list_ = List::none;
}

}  // namespace meshlist
