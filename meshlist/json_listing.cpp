#include "meshlist/json_listing.hpp"

#include "meshlist/vertex_read.hpp"
#include "objfile/cp437.hpp"

namespace meshlist {

namespace {

using Value = objfile::JsonStream::Value;

Value names_of(const NameTable& table, std::int32_t count) {
    Value names = Value::array();
    for (std::int32_t k = 0; k < count; ++k) names.push_back(objfile::cp437_to_utf8(getname(table, k)));
    return names;
}

const char* key_of(Reference reference) {
    switch (reference) {
    case Reference::pmp: return "pmp";
    case Reference::mip: return "mip";
    case Reference::object: break;
    }
    return "object";
}

}  // namespace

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
    document.member("data_start", tables.vpos);
    document.begin_array("records");
}

void end_json_listing(objfile::JsonStream& document, const std::string& message) {
    if (document.depth() == 0) return;  // the document was complete
    while (document.depth() > 1) document.end();
    std::string line = message;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    document.member("error", line);
    document.end();
}

void JsonListing::record(std::int64_t offset, std::uint8_t type) {
    end();
    record_ = {{"offset", offset}, {"type", type}};
    // Types of plain values only: their list is there even when empty.
    if (type >= 5 && type != 15) record_["values"] = Value::array();
}

void JsonListing::colour(std::int32_t value) { record_["colour"] = static_cast<std::uint32_t>(value) & 0xFFu; }

void JsonListing::corner(std::int32_t offset, bool textured) {
    auto v = read_vertex(file_, vpos_, offset);
    Value corner = {{"offset", offset}, {"x", v.x}, {"y", v.y}, {"z", v.z}};
    if (textured) corner["texture"] = {texture_remainder(v.texture), texture_quotient(v.texture)};
    record_["corners"].push_back(std::move(corner));
}

void JsonListing::name(Reference reference, std::int32_t index, std::string_view name) {
    record_[key_of(reference)] = {{"index", index}, {"name", objfile::cp437_to_utf8(name)}};
}

void JsonListing::end() {
    if (record_.is_null()) return;
    document_.element(record_);
    record_ = nullptr;
}

}  // namespace meshlist
