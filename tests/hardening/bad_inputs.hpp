// The object files of the bad-input tables and the tools run in-process on
// them. Every bad input is a variant of one small track file:
//
//   file offset  0  header
//               20  MIP name GRASS, 28 PMP name SIGNS, 36 3DO name TREE
//               44  data area (68 bytes):
//                   data offset  0  vertex entry (0, 150000, 0, 0, 0)
//                               20  placement of TREE, x 1111, then 2 3 4 5 6, number -1
//                               52  polygon of type 1, colour 5, vertices 0, one corner at offset 0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace hardening {

using Bytes = std::vector<std::uint8_t>;

enum class Table { mip, pmp, tdo };

struct Variant {
    std::optional<Table> count_of;  // the table whose header count is set by hand
    std::int32_t count = 1;         // 0, 100 and 101 also give the table that many entries
    std::optional<std::int32_t> length1;
    int polygon_type = 1;
    std::int32_t vertices = 0;
    std::vector<std::int32_t> offsets{0};
};

Bytes object_file(const Variant& v = {});

// The well-formed file cut after `n` bytes.
Bytes truncated(std::size_t n);
Bytes with_count(Table t, std::int32_t count);
Bytes with_length1(std::int32_t length1);
// The polygon's one corner at `offset`.
Bytes with_vertex_offset(std::int32_t offset);
// A polygon of `type` with `vertices`, followed by as many corners as it
// has, but at most two, all at offset 0, and then the end of the file.
Bytes with_polygon(int type, std::int32_t vertices);

// The text a tool ends with: the message line, then the abort line.
std::string abnormal(const std::string& message);

struct Outcome {
    int status = -1;
    std::string out, err;
};

// meshlist FILE, in-process.
Outcome list(const std::string& path);
// meshconv FILE, in-process.
Outcome convert(const std::string& path);
// meshplace TRACK OBJECT, in-process, with `keys` as the keyboard.
Outcome edit(const std::string& track, const std::string& object, std::string keys);

// The keys that set x of one placement to 7, take the other five fields as
// they are and go on after the write.
inline const std::string set_x_to_7 = "7\r\r\r\r\r\r\r";

// The file with x of the TREE placement (the body that starts 1111, 2, 3)
// set to 7: what the editor leaves after `set_x_to_7`.
Bytes with_x_set_to_7(Bytes file);

}  // namespace hardening
