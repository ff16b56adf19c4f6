/*
 * Reads the front of an object file in one forward pass: the header, then the MIP, PMP and 3DO
 * names, as many of each as the header counts. The position reached after them becomes the base
 * for data offsets.
 */
#include "meshlist/tables.hpp"

#include <cstring>

#include "objfile/fatal.hpp"

namespace meshlist {

namespace {

// `count` must already be checked against the table's capacity, as nothing here bounds the read.
// Entries past `count` keep the zeros of ObjectTables' initialisers.
void read_names(objfile::BufferedFile& file, NameTable& table, std::int32_t count, const char* message) {
    auto n = static_cast<std::size_t>(count) * objfile::name_entry_length;
    if (file.read(table.data(), n) != n) objfile::fatalexit(message);
}

}  // namespace

ObjectTables read_tables(objfile::BufferedFile& file) {
    ObjectTables t;
    unsigned char raw[objfile::header_size];
    if (file.read(raw, sizeof raw) != sizeof raw) objfile::fatalexit("Couldn't read header\n");
    t.header = objfile::F3DO_HEADER::decode(raw);
    const auto& h = t.header;
    if (h.mipcnt > objfile::max_names || h.pmpcnt > objfile::max_names || h.f3docnt > objfile::max_names)
        objfile::fatalexit("Too many files referenced\n");
    // A negative count would make a read of billions of bytes into a table
    // of 100 entries; it is refused before any table is read.
    if (h.mipcnt < 0 || h.pmpcnt < 0 || h.f3docnt < 0) objfile::fatalexit("Negative number of files referenced\n");
    read_names(file, t.mips, h.mipcnt, "Couldn't read MIP file names\n");
    read_names(file, t.pmps, h.pmpcnt, "Couldn't read PMP file names\n");
    read_names(file, t.tdos, h.f3docnt, "Couldn't read 3DO file names\n");
    t.vpos = file.tell();
    return t;
}

// The view points into `table`, which must outlive it; `index` is not checked here.
std::string_view getname(const NameTable& table, std::int32_t index) {
    const auto* entry = reinterpret_cast<const char*>(table.data()) +
                        static_cast<std::size_t>(index) * objfile::name_entry_length;
    // An 8-character name fills its entry and has no NUL, so an unbounded search would run into
    // the next entry.
    return {entry, strnlen(entry, objfile::name_entry_length)};
}

}  // namespace meshlist
