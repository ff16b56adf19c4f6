/*
 * Builds small object files in memory, well formed or wrong in one chosen respect, and runs the
 * three tools on files inside the test process. The helpers that make a bad file fill in a
 * Variant, or cut the default file short, and object_file turns the Variant into bytes. The tool
 * runners collect output and error text in string sinks and return them with the exit status, so a
 * test can compare all three.
 */
#include "hardening/bad_inputs.hpp"

#include <algorithm>
#include <stdexcept>

#include "meshconv/converter.hpp"
#include "meshlist/meshlist.hpp"
#include "meshplace/editor.hpp"
#include "meshplace/headless.hpp"
#include "objfile/output.hpp"

namespace hardening {

namespace {

constexpr std::int32_t placement_x = 1111;

// Entries of a table whose count is 0, 100 or 101; any other count keeps
// the one entry of the well-formed file.
std::size_t entries(const Variant& v, Table t) {
    if (v.count_of != t) return 1;
    // A count such as -1 or 5000 goes into the header alone, so the header then disagrees with a
    // table that still holds one name.
    return v.count == 0 || v.count == 100 || v.count == 101 ? static_cast<std::size_t>(v.count) : 1;
}

// Entry i of a table: its first name, then fillers "N1", "N2", ...
std::string entry(const char* first, std::size_t i) {
    if (i == 0) return first;
    std::string filler = "N";
    return filler.append(std::to_string(i));
}

void add_names(objbuild::ObjBuilder& b, const Variant& v) {
    for (std::size_t i = 0; i < entries(v, Table::mip); ++i) b.mip(entry("GRASS", i));
    for (std::size_t i = 0; i < entries(v, Table::pmp); ++i) b.pmp(entry("SIGNS", i));
    for (std::size_t i = 0; i < entries(v, Table::tdo); ++i) b.tdo(entry("TREE", i));
    // With no table chosen, the builder's own counts stand.
    if (!v.count_of) return;
    std::int32_t counts[3] = {static_cast<std::int32_t>(entries(v, Table::mip)),
                              static_cast<std::int32_t>(entries(v, Table::pmp)),
                              static_cast<std::int32_t>(entries(v, Table::tdo))};
    // The enumerators index this array, so their order must stay mip, pmp, tdo.
    counts[static_cast<int>(*v.count_of)] = v.count;
    b.counts(counts[0], counts[1], counts[2]);
}

}  // namespace

Bytes object_file(const Variant& v) {
    objbuild::ObjBuilder b;
    add_names(b, v);
    if (v.length1) b.length1(*v.length1);
    b.vertex(150000, 0, 0);
    b.record(15, {placement_x, 2, 3, 4, 5, 6, -1});
    std::vector<std::int32_t> body;
    // Type 2 carries one more word, ahead of the colour.
    if (v.polygon_type == 2) body.push_back(9);  // reference
    body.push_back(5);                           // colour
    body.push_back(v.vertices);
    // Corners come from the offsets alone, not from the vertices word, so the two can be made to
    // disagree.
    body.insert(body.end(), v.offsets.begin(), v.offsets.end());
    b.record(v.polygon_type, body);
    return b.bytes();
}

Bytes truncated(std::size_t n) {
    Bytes b = object_file();
    // The minimum keeps resize from padding with zeros when n exceeds the file size.
    b.resize(std::min(n, b.size()));
    return b;
}

Bytes with_count(Table t, std::int32_t count) {
    Variant v;
    v.count_of = t;
    v.count = count;
    return object_file(v);
}

Bytes with_length1(std::int32_t length1) {
    Variant v;
    v.length1 = length1;
    return object_file(v);
}

Bytes with_vertex_offset(std::int32_t offset) {
    Variant v;
    v.offsets = {offset};
    return object_file(v);
}

Bytes with_polygon(int type, std::int32_t vertices) {
    Variant v;
    v.polygon_type = type;
    v.vertices = vertices;
    // Vertices 0 gives one corner, 1 or more gives two, and -1 or less gives none. The sum is
    // taken in 64 bits because adding 1 to the largest int32 would overflow.
    std::int64_t corners = std::clamp<std::int64_t>(std::int64_t{vertices} + 1, 0, 2);
    v.offsets.assign(static_cast<std::size_t>(corners), 0);
    return object_file(v);
}

std::string abnormal(const std::string& message) { return message + "Abnormal program termination\n"; }

Outcome list(const std::string& path) {
    objfile::StringSink out, err;
    int status = meshlist::run({"meshlist", path}, out, err);
    return {status, out.text, err.text};
}

Outcome convert(const std::string& path) {
    objfile::StringSink out, err;
    int status = meshconv::run({"meshconv", path}, out, err);
    return {status, out.text, err.text};
}

Outcome edit(const std::string& track, const std::string& object, std::string keys) {
    auto backend = meshplace::HeadlessBackend::script(std::move(keys));
    // Declared before the kit that uses it, so it is destroyed after it.
    objfile::StringSink out, err;
    meshplace::Kit kit(backend, out);
    std::vector<std::string> args{"meshplace", track, object};
    int status = meshplace::run_kit(kit, err, [&](meshplace::Kit& k) { meshplace::edit_track(k, args); });
    return {status, out.text, err.text};
}

Bytes with_x_set_to_7(Bytes file) {
    // Little-endian words: 15 with the top bit set, then x, where 1111 is 0x0457 and gives bytes
    // 57 04 00 00.
    const std::uint8_t body_start[] = {0x0F, 0, 0, 0x80, placement_x & 0xFF, placement_x >> 8, 0, 0};
    auto at = std::search(file.begin(), file.end(), std::begin(body_start), std::end(body_start));
    if (at == file.end()) throw std::logic_error("no TREE placement in the file");
    // Clears all four bytes of x, since 1111 also occupies the second one; the low byte then
    // becomes 7.
    std::fill(at + 4, at + 8, 0);
    at[4] = 7;
    return file;
}

}  // namespace hardening
