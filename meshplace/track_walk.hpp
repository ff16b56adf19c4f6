// A track file as every way of editing it reads it: the header, the 3DO name
// table, and the one walk over the record stream that meets each placement
// the editor meets, with its 28-byte body. Failures end
// through `objfile::fatalexit` with the editor's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace meshplace {

// The type byte of a placement record.
constexpr std::uint8_t placement_type = 15;

struct TrackHead {
    objfile::F3DO_HEADER header;
    // The 3DO name table, each entry as the file holds it up to its first NUL.
    std::vector<std::string> names;
    // File offset of the data area: where the walk starts.
    std::int64_t data_start = 0;

    // Whether an entry of the 3DO name table matches the object name.
    bool lists(const std::string& objname) const;
    // The first of the names an OBJECT argument stands for (see
    // `object_names`) that the table lists; nullopt when it lists none.
    std::optional<std::string> listed_object(std::string_view argument) const;
    // The name a placement's body selects, or null when it selects none.
    const std::string* placed_name(const unsigned char* body) const;
};

// Reads the header into `header_buffer` (20 bytes) and the name tables that
// follow; the position is left at the start of the data area.
TrackHead read_track_head(objfile::BufferedFile& fd, unsigned char* header_buffer);

// Walks the record stream from the position (the start of the data area) to
// the end of the file, the way the editor goes from placement to placement,
// and hands each placement to `visit`: the file offset of its record word and
// its 28-byte body, read into `body_buffer`. While `visit` runs the position
// stands right after the body.
void walk_placements(objfile::BufferedFile& fd, unsigned char* body_buffer,
                     const std::function<void(std::int64_t toff, const unsigned char* body)>& visit);

}  // namespace meshplace
