#include "meshlist/meshlist.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "meshlist/json_listing.hpp"
#include "meshlist/split_listing.hpp"
#include "meshlist/tables.hpp"
#include "meshlist/text_listing.hpp"
#include "meshlist/walk.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/command_line.hpp"
#include "objfile/fatal.hpp"
#include "objfile/journal.hpp"
#include "objfile/json_stream.hpp"
#include "objfile/version.hpp"

namespace meshlist {

namespace {

constexpr std::int64_t chunk_size = 2048;
// Writes of a quarter of a megabyte cost the system hardly more per byte
// than larger ones; the listing goes through two such buffers.
constexpr std::size_t listing_buffer_bytes = 256 * 1024;

constexpr std::string_view help_text =
    "Usage: meshlist FILE\n"
    "  or:  meshlist --json FILE\n"
    "List every record of the object file FILE and check its format strictly.\n"
    "\n"
    "      --json     write the listing as one JSON document\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Options may follow FILE; \"--\" ends them.\n"
    "\n"
    "Exit status: 0 when the whole data area was listed; 3 on a failure, whose\n"
    "message follows the listing up to the fault on standard error.\n";

enum class Command { text, json, help, version };

struct Request {
    Command command;
    std::string file;
};

constexpr objfile::OptionName listing_options[] = {{"--json"}};

// What the command line asks for, or nullopt for a usage error. A line
// that the convention refuses keeps the meaning it had before it:
// `meshlist FILE` and `meshlist --json FILE`, whatever FILE looks like.
std::optional<Request> request_of(const std::vector<std::string>& args) {
    objfile::CommandLine line = objfile::read_command_line(args, listing_options);
    if (line.help) return Request{Command::help, {}};
    if (line.version) return Request{Command::version, {}};
    auto json = line.count("--json");
    if (!line.fault && json <= 1 && line.operands.size() == 1)
        return Request{json == 1 ? Command::json : Command::text, line.operands[0]};
    if (args.size() == 2) return Request{Command::text, args[1]};
    if (args.size() == 3 && args[1] == "--json") return Request{Command::json, args[2]};
    return std::nullopt;
}

// Passes the data area chunk by chunk, `length1` bytes in all. A chunk that
// the file cannot fill is reported before any byte of it is listed.
template <class Walk>
void list_data_area(objfile::BufferedFile& file, const ObjectTables& tables, Walk& walk) {
    std::array<unsigned char, chunk_size> buf;
    for (std::int64_t length1 = tables.header.length1; length1 > 0; length1 -= chunk_size) {
        auto bytes = static_cast<std::size_t>(std::min(length1, chunk_size));
        if (file.read(buf.data(), bytes) != bytes)
            objfile::fatalexit("Couldn't read " + std::to_string(bytes) + " bytes\n");
        walk.pass(buf.data(), bytes);
    }
}

// The same from the file's mapping: the chunks the file fills, whole, in one
// pass; then the fault of the first chunk it cannot fill.
void list_mapped_data_area(const objfile::BufferedFile& file, const ObjectTables& tables, SplitTextListing& listing) {
    std::int64_t length1 = tables.header.length1;
    if (length1 <= 0) return;
    auto bytes = file.shared_window(file.tell());
    auto whole = static_cast<std::int64_t>(bytes.size()) >= length1
                     ? length1
                     : static_cast<std::int64_t>(bytes.size()) / chunk_size * chunk_size;
    listing.pass(bytes.data(), static_cast<std::size_t>(whole));
    if (whole < length1)
        objfile::fatalexit("Couldn't read " + std::to_string(std::min(length1 - whole, chunk_size)) + " bytes\n");
}

std::unique_ptr<objfile::BufferedFile> open_object(const std::string& path) {
    auto file = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    if (!file) objfile::fatalexit("Couldn't open " + path + "\n");
    objfile::say_when_batch_pending(path);
    return file;
}

// `split` says how to split the listing, or else the length of the data area.
void list_text(const std::string& path, objfile::OutBuffer& out, std::optional<SplitSettings> split, NameBytes names) {
    auto file = open_object(path);
    ObjectTables tables = read_tables(*file);
    SplitSettings settings = split ? *split : split_settings(tables.header.length1);
    if (settings.threads == 0 || !file->is_mapped()) {
        RecordWalk<TextListing> walk(tables, *file, tables.vpos, out, VertexReads::cached, names);
        return list_data_area(*file, tables, walk);
    }
    SplitTextListing listing(tables, *file, out, settings, names);
    try {
        list_mapped_data_area(*file, tables, listing);
    } catch (const objfile::Fatal&) {
        listing.finish();  // the listing before the fault, or an earlier fault
        throw;
    }
    listing.finish();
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

NameBytes names_on(const objfile::Sink& out) {
    return out.is_terminal() ? NameBytes::terminal_safe : NameBytes::as_stored;
}

void usage_error(const std::vector<std::string>& args) {
    objfile::fatalexit("Usage: " + (args.empty() ? std::string("meshlist") : args[0]) + " 3dofile\n");
}

int run_listing(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err,
                std::optional<SplitSettings> split) {
    objfile::OutBuffer listing(out, "Couldn't write the listing\n", listing_buffer_bytes);
    objfile::JsonStream document(listing);
    try {
        auto request = request_of(args);
        if (!request) usage_error(args);
        switch (request->command) {
        case Command::text: list_text(request->file, listing, split, names_on(out)); break;
        case Command::json: list_json(request->file, document); break;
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

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    return run_listing(args, out, err, std::nullopt);
}

int run_split(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, unsigned threads,
              std::size_t piece_bytes) {
    return run_listing(args, out, err, SplitSettings{threads, piece_bytes});
}

}  // namespace meshlist
