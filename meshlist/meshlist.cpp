#include "meshlist/meshlist.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "meshlist/tables.hpp"
#include "meshlist/walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"

namespace meshlist {

namespace {

constexpr std::int64_t chunk_size = 2048;

// Passes the data area chunk by chunk, `length1` bytes in all. A chunk that
// the file cannot fill is reported before any byte of it is listed.
void list_data_area(objfile::BufferedFile& file, const ObjectTables& tables, objfile::OutBuffer& out) {
    RecordWalk walk(tables, file, out);
    std::array<unsigned char, chunk_size> buf;
    for (std::int64_t length1 = tables.header.length1; length1 > 0; length1 -= chunk_size) {
        auto bytes = static_cast<std::size_t>(std::min(length1, chunk_size));
        if (file.read(buf.data(), bytes) != bytes)
            objfile::fatalexit("Couldn't read " + std::to_string(bytes) + " bytes\n");
        walk.pass(buf.data(), bytes);
    }
}

void list_file(const std::vector<std::string>& args, objfile::OutBuffer& out) {
    if (args.size() != 2)
        objfile::fatalexit("Usage: " + (args.empty() ? std::string("meshlist") : args[0]) + " 3dofile\n");
    auto file = objfile::BufferedFile::open(args[1], objfile::BufferedFile::Access::read_only);
    if (!file) objfile::fatalexit("Couldn't open " + args[1] + "\n");
    ObjectTables tables = read_tables(*file);
    list_data_area(*file, tables, out);
}

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    objfile::OutBuffer listing(out, "Couldn't write the listing\n");
    try {
        list_file(args, listing);
        listing.flush();
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        // The listing up to the fault comes out before the message. If even
        // that fails, the fault itself is the message worth giving.
        try {
            listing.flush();
        } catch (const objfile::Fatal&) {
        }
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace meshlist
