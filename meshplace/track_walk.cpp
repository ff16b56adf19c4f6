/*
 * Reads a track from front to back: `read_track_head` takes the header, passes over two name
 * tables and keeps the third, which leaves the position where `walk_placements` must start. The
 * walk then hands each placement body to a callback, and `placed_name` turns such a body into an
 * entry of the kept table.
 */
#include "meshplace/track_walk.hpp"

#include "meshplace/track_names.hpp"
#include "objfile/fatal.hpp"
#include "objfile/scanner.hpp"

namespace meshplace {

using objfile::BufferedFile;
using objfile::fatalexit;

namespace {

// Passes over `count` name entries that are not kept.
void skip_names(BufferedFile& fd, std::int32_t count, const char* message) {
    if (count <= 0) return;
    std::int64_t bytes = std::int64_t{objfile::name_entry_length} * count;
    // `skip` accepts a target beyond the end of the file, so a table cut short has to be caught
    // here.
    if (fd.size() - fd.tell() < bytes) fatalexit(message);
    fd.skip(bytes);
}

}  // namespace

bool TrackHead::lists(const std::string& objname) const {
    for (const std::string& name : names)
        if (names_match(name, objname)) return true;
    return false;
}

std::optional<std::string> TrackHead::listed_object(std::string_view argument) const {
    for (std::string& name : object_names(argument))
        if (lists(name)) return std::move(name);
    return std::nullopt;
}

// The pointer leads into `names`, so it lasts no longer than this `TrackHead` and its unchanged
// table.
const std::string* TrackHead::placed_name(const unsigned char* body) const {
    auto number = objfile::T0F_SEGMENT::decode(body).number;
    auto k = objfile::tdo_index(number, static_cast<std::int32_t>(names.size()));
    return k ? &names[static_cast<std::size_t>(*k)] : nullptr;
}

TrackHead read_track_head(BufferedFile& fd, unsigned char* header_buffer) {
    if (fd.read(header_buffer, objfile::header_size) < objfile::header_size) fatalexit("Couldn't read 3do header\n");
    TrackHead track;
    track.header = objfile::F3DO_HEADER::decode(header_buffer);
    const auto& h = track.header;
    if (h.f3docnt > objfile::max_names) fatalexit("Too many files referenced\n");
    // Widening the first count makes the whole sum 64-bit, so large counts cannot wrap.
    if (std::int64_t{h.mipcnt} + h.pmpcnt + h.f3docnt > 0) {
        skip_names(fd, h.mipcnt, "Couldn't read mip filename\n");
        skip_names(fd, h.pmpcnt, "Couldn't read pmp filename\n");
        for (std::int32_t k = 0; k < h.f3docnt; ++k) {
            unsigned char entry[objfile::name_entry_length];
            if (fd.read(entry, sizeof entry) < sizeof entry) fatalexit("Couldn't read 3do filename\n");
            track.names.push_back(objfile::entry_name(entry));
        }
    }
    track.data_start = fd.tell();
    return track;
}

void walk_placements(BufferedFile& fd, unsigned char* body_buffer,
                     const std::function<void(std::int64_t toff, const unsigned char* body)>& visit) {
    if (!objfile::findrecord(fd, placement_type)) return;
    while (!fd.at_eof()) {
        // Taken before the record word is read: `visit` gets the offset of the word, not of the
        // body behind it.
        std::int64_t toff = fd.tell();
        objfile::RecordWord rw = objfile::readrecword(fd);
        if (!rw.is_record_word()) fatalexit("Unknown value\n");
        if (rw.otype != placement_type) {
            // The records up to the next placement: each one found would
            // only start the search again.
            objfile::find_record_of_type(fd, placement_type);
            continue;
        }
        if (fd.read(body_buffer, objfile::placement_size) < objfile::placement_size)
            fatalexit("Couldn't read T0F segment\n");
        // The next placement overwrites the same buffer, so a visitor copies what it wants to
        // keep. The walk goes on from wherever the position then stands; a visitor that needs
        // other bytes uses `read_at`, which leaves it alone.
        visit(toff, body_buffer);
    }
}

}  // namespace meshplace
