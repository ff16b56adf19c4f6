// Plain, slow models of what each tool must do with a file, written straight
// from the rules of the format and the tools' flows, without any of the
// tools' buffering, caching or batching. The fuzz targets compare the tools
// with them on every input: a difference is a fault in one of the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

using Bytes = std::vector<std::uint8_t>;

struct Result {
    int status = 0;       // 0, or 3 after a failure
    std::string message;  // the failure's message line
    std::string text;     // the listing, or the 3DV file of a complete conversion
};

// The listing of `file`; after a failure, the listing up to the fault.
Result listing(const Bytes& file);

// The 3DV text that the converter makes of `file`.
Result conversion(const Bytes& file);

// The warning line of a complete conversion of `file` whose data area ends
// before the length its header gives; empty when it does not (or the file
// has no whole header).
std::string cut_short_warning(const Bytes& file);

struct Placements {
    int status = 0;
    std::string message;
    std::vector<std::size_t> bodies;  // file offsets of the bodies of the matching placements
};

// The placements of `object` (as typed) that the editor shows for `file`,
// in file order, up to its end or its failure.
Placements placements(const Bytes& file, const std::string& object);

}  // namespace reference
