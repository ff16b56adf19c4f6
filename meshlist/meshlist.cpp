#include "meshlist/meshlist.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "meshlist/json_listing.hpp"
#include "meshlist/tables.hpp"
#include "meshlist/text_listing.hpp"
#include "meshlist/walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/json_stream.hpp"
#include "objfile/version.hpp"

namespace meshlist {

namespace {

constexpr std::int64_t chunk_size = 2048;

constexpr std::string_view help_text =
    "Usage: meshlist FILE\n"
    "  or:  meshlist --json FILE\n"
    "List every record of the object file FILE and check its format strictly.\n"
    "\n"
    "      --json     write the listing as one JSON document\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the whole data area was listed; 3 on a failure, whose\n"
    "message follows the listing up to the fault on standard error.\n";

enum class Command { text, json, help, version };

// What the command line asks for, or nullopt for a usage error.
std::optional<Command> command_of(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[1] == "--help") return Command::help;
    if (args.size() == 2 && args[1] == "--version") return Command::version;
    if (args.size() == 2) return Command::text;
    if (args.size() == 3 && args[1] == "--json") return Command::json;
    return std::nullopt;
}

const std::string& file_argument(const std::vector<std::string>& args) { return args.back(); }

// Passes the data area chunk by chunk, `length1` bytes in all. A chunk that
// the file cannot fill is reported before any byte of it is listed.
template <class Listing>
void list_data_area(objfile::BufferedFile& file, const ObjectTables& tables, RecordWalk<Listing>& walk) {
    std::array<unsigned char, chunk_size> buf;
    for (std::int64_t length1 = tables.header.length1; length1 > 0; length1 -= chunk_size) {
        auto bytes = static_cast<std::size_t>(std::min(length1, chunk_size));
        if (file.read(buf.data(), bytes) != bytes)
            objfile::fatalexit("Couldn't read " + std::to_string(bytes) + " bytes\n");
        walk.pass(buf.data(), bytes);
    }
}

std::unique_ptr<objfile::BufferedFile> open_object(const std::string& path) {
    auto file = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    if (!file) objfile::fatalexit("Couldn't open " + path + "\n");
    return file;
}

void list_text(const std::string& path, objfile::OutBuffer& out) {
    auto file = open_object(path);
    ObjectTables tables = read_tables(*file);
    RecordWalk<TextListing> walk(tables, *file, tables.vpos, out);
    list_data_area(*file, tables, walk);
}

// A fault leaves the document open where it came; the top closes it.
void list_json(const std::string& path, objfile::JsonStream& document) {
    document.begin_object();
    auto file = open_object(path);
    ObjectTables tables = read_tables(*file);
    begin_json_listing(document, tables);
    RecordWalk<JsonListing> walk(tables, *file, tables.vpos, document);
    list_data_area(*file, tables, walk);
    document.finish();
}

void usage_error(const std::vector<std::string>& args) {
    objfile::fatalexit("Usage: " + (args.empty() ? std::string("meshlist") : args[0]) + " 3dofile\n");
}

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    objfile::OutBuffer listing(out, "Couldn't write the listing\n");
    objfile::JsonStream document(listing);
    try {
        auto command = command_of(args);
        if (!command) usage_error(args);
        switch (*command) {
        case Command::text: list_text(file_argument(args), listing); break;
        case Command::json: list_json(file_argument(args), document); break;
        case Command::help: listing.put(help_text); break;
        case Command::version: listing.put(std::string("meshlist (meshtools) ") + objfile::meshtools_version + "\n"); break;
        }
        listing.flush();
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        // The listing up to the fault comes out before the message. If even
        // that fails, the fault itself is the message worth giving.
        try {
            end_json_listing(document, failure.message());
            listing.flush();
        } catch (const objfile::Fatal&) {
        }
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace meshlist
