// The 3DV text: its line formats, the conversion of object-file values into
// the printed numbers; the colours of the face_colors lines come from the
// default colour table `def_coltab`.
//
// A 3DV file is the shell line with the totals, then the vertex block (one
// line per corner), the faces block (one line per face: the corner count and
// the corner numbers) and the face_colors block (one line per face), each
// closed by "}", and a last "}" that closes the shell.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "objfile/colour_table.hpp"
#include "objfile/format.hpp"
#include "objfile/output.hpp"

namespace meshconv {

constexpr std::string_view vertex_opener = "vertex {\n";
constexpr std::string_view faces_opener = "faces {\n";
constexpr std::string_view colours_opener = "face_colors {\n";
constexpr std::string_view block_closer = "}\n";

// One unit of the 3DV file is this many units of the object file.
constexpr double coordinate_scale = 100000.0;

// The colour table is objfile's, shared with the import.
using objfile::Colour;
using objfile::colour_of;
using objfile::def_coltab;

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

// The lengths of those texts, found without writing them out: at once where
// the number fills its field exactly, as most coordinates of a mesh do, else
// from the digits of the whole part.
std::size_t wide_coordinate_length(std::int32_t value);
inline std::size_t coordinate_length(std::int32_t value) {
    // -99.999 to 999.999 after rounding: the values nearest these ends that
    // still print in the field are -9999949 and 99999949.
    return value >= -9999949 && value <= 99999949 ? 7 : wide_coordinate_length(value);
}
inline std::size_t vertex_line_bytes(const objfile::VertexEntry& vertex) {
    // "(", " " before each number, " )\n".
    return 7 + coordinate_length(vertex.x) + coordinate_length(vertex.y) + coordinate_length(vertex.z);
}
// The length of "%ld" of `value`.
std::size_t decimal_length(std::int64_t value);

// A face line: "%ld" with the corner count, " %ld" with each corner number
// (`CornerNumbers`), then the line end.
void put_face_count(objfile::OutBuffer& out, std::int64_t corners);
void put_face_end(objfile::OutBuffer& out);

// The corner numbers run 0, 1, 2, ... through a file: this keeps the text of
// the next one and counts on in the text itself, far cheaper than printing
// each number anew.
class CornerNumbers {
public:
    // Counts from `first` (not negative) on.
    explicit CornerNumbers(std::int64_t first = 0);
    std::int64_t next() const { return next_; }
    // Writes " %ld" with the next corner number and counts it.
    void put_next(objfile::OutBuffer& out) {
        // A copy of the whole fixed-size text is cheaper than one of its
        // exact length; only `length_` bytes are kept. It is copied word by
        // word, as counting on stores it: each word is read back at once.
        char* p = out.reserve(room);
        for (std::size_t w = 0; w < words; ++w) std::memcpy(p + w * word_size, &text_[w], word_size);
        out.commit(length_);
        ++next_;
        if (++last_digit_ < 10) return add_to_char(length_ - 1, 1);
        carry();
    }

private:
    static constexpr std::size_t word_size = 8;
    static constexpr std::size_t words = 3;
    static constexpr std::size_t room = words * word_size;

    // The character at `i` of the text, and a change of it by `d`.
    static unsigned shift_of(std::size_t i) {
        std::size_t byte = i % word_size;
        if constexpr (std::endian::native == std::endian::big) byte = word_size - 1 - byte;
        return static_cast<unsigned>(8 * byte);
    }
    int char_at(std::size_t i) const { return static_cast<int>((text_[i / word_size] >> shift_of(i)) & 0xff); }
    void add_to_char(std::size_t i, int d) {
        text_[i / word_size] += static_cast<std::uint64_t>(static_cast<std::int64_t>(d)) << shift_of(i);
    }

    // The last digit went past 9.
    void carry();

    std::int64_t next_ = 0;
    // " %ld" of the next number in the first `length_` characters of
    // `text_`, in memory order; room for any 64-bit count.
    std::uint64_t text_[words] = {};
    std::size_t length_;
    int last_digit_;
};

// "shell {; Vertices = %ld, Faces = %ld\n"
void put_shell_line(objfile::OutBuffer& out, std::int64_t vertices, std::int64_t faces);
std::string shell_line(std::int64_t vertices, std::int64_t faces);

}  // namespace meshconv
