// The 3DV text: its line formats, the conversion of object-file values into
// the printed numbers, and the default colour table `def_coltab`.
//
// A 3DV file is the shell line with the totals, then the vertex block (one
// line per corner), the faces block (one line per face: the corner count and
// the corner numbers) and the face_colors block (one line per face), each
// closed by "}", and a last "}" that closes the shell.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace meshconv {

constexpr std::string_view vertex_opener = "vertex {\n";
constexpr std::string_view faces_opener = "faces {\n";
constexpr std::string_view colours_opener = "face_colors {\n";
constexpr std::string_view block_closer = "}\n";

// One unit of the 3DV file is this many units of the object file.
constexpr double coordinate_scale = 100000.0;

// 256 entries of 4 bytes: blue, green, red and an unused 0.
extern const std::array<std::uint8_t, 1024> def_coltab;

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// The colour of a face: the entry of `def_coltab` that the low byte of its
// colour index selects, each component divided by 255.
Colour colour_of(std::int32_t colour_index);

// Longest text of one "%7.3f" number of this file: a coordinate of
// -2147483648 prints as "-21474.836".
constexpr std::size_t max_number_length = 10;

// Writes `value` as "%7.3f" does (three decimals, rounded to nearest, right
// aligned in at least 7 characters) at `out`; returns the end of the text.
// `out` has room for 32 characters.
char* put_fixed3(char* out, double value);
// The same for `value` / 100000.0, computed from the integer where the
// rounding is plain; room for `max_number_length` characters.
char* put_coordinate(char* out, std::int32_t value);

// "( %7.3f %7.3f %7.3f )\n" with x, y and z of `vertex` at `out`, which has
// room for `vertex_line_length` characters; returns the end of the line.
constexpr std::size_t vertex_line_length = 3 * max_number_length + 8;
char* format_vertex_line(char* out, const objfile::VertexEntry& vertex);
std::string colour_line(const Colour& colour);

// A face line: "%ld" with the corner count, " %ld" with each corner number
// (`CornerNumbers`), then the line end.
void put_face_count(objfile::OutBuffer& out, std::int64_t corners);
void put_face_end(objfile::OutBuffer& out);

// The corner numbers run 0, 1, 2, ... through a file: this keeps the text of
// the next one and counts on in the text itself, far cheaper than printing
// each number anew.
class CornerNumbers {
public:
    std::int64_t next() const { return next_; }
    // Writes " %ld" with the next corner number and counts it.
    void put_next(objfile::OutBuffer& out) {
        // A copy of the whole fixed-size text is cheaper than one of its
        // exact length; only `length_` bytes are kept.
        char* p = out.reserve(room);
        std::memcpy(p, text_, room);
        out.commit(length_);
        count_on();
    }

private:
    void count_on();

    // " %ld" of the next number in the first `length_` bytes; room for any
    // 64-bit count.
    static constexpr std::size_t room = 24;
    std::int64_t next_ = 0;
    std::size_t length_ = 2;
    char text_[room] = {' ', '0'};
};

// "shell {; Vertices = %ld, Faces = %ld\n"
void put_shell_line(objfile::OutBuffer& out, std::int64_t vertices, std::int64_t faces);

}  // namespace meshconv
