// The placements of a track as a table for scripts and spreadsheets, and the
// edits read back from such a table. The columns, in this order:
//   data_offset  data offset of the placement's record word
//   file_offset  its file offset (data_offset plus the start of the data area)
//   object       the 3DO name the placement selects, code page 437 as UTF-8
//   x, y, z      position
//   h, v1, v2    orientation
// A table is written as CSV with a header line, or as a JSON array with one
// object per placement, one object a line. Edits come in either form (see
// `read_edits`).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/output.hpp"

namespace meshplace {

enum class Column { data_offset, file_offset, object, x, y, z, h, v1, v2 };
constexpr std::size_t column_count = 9;
constexpr std::size_t value_count = 6;  // x .. v2
constexpr std::array<std::string_view, column_count> column_names = {
    "data_offset", "file_offset", "object", "x", "y", "z", "h", "v1", "v2"};

std::optional<Column> column_named(std::string_view name);
// Index of a value column among the six values; x is 0, v2 is 5.
constexpr std::size_t value_index(Column c) { return static_cast<std::size_t>(c) - 3; }
constexpr std::string_view value_name(std::size_t i) { return column_names[i + 3]; }

// One placement as a table row.
struct PlacementRow {
    std::int64_t data_offset = 0;
    std::int64_t file_offset = 0;
    std::string object;  // UTF-8
    std::array<std::int32_t, value_count> values{};
};

// Writes rows in one of the table forms.
class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual void row(const PlacementRow& row) = 0;
    // Ends the table; also after a failure, so that what was written stays
    // a whole document.
    virtual void finish() = 0;
};

// The CSV form: the header line, then one line per row; the object name is
// always in double quotes (a quote in it doubled), numbers never are.
std::unique_ptr<TableWriter> csv_table(objfile::OutBuffer& out);
// The JSON form: an array of objects, one a line.
std::unique_ptr<TableWriter> json_table(objfile::OutBuffer& out);

// One row of an edits file. Columns left out of it leave their value as it is.
struct Edit {
    std::int64_t line = 0;  // line of the file where the row begins
    std::int64_t data_offset = 0;
    std::optional<std::int64_t> file_offset;
    std::string object;
    std::array<std::optional<std::int32_t>, value_count> values;
};

// A row that cannot be taken, or a fault of the whole file, with its line.
struct BadRow {
    std::int64_t line = 0;
    std::string message;  // without the place, no line end
};

// The rows and faults of an edits file, all of them.
struct Edits {
    std::vector<Edit> rows;
    std::vector<BadRow> bad;
};

// The rows of a batch found by their data offsets: each row's number in an
// open addressing table, at most half full. The rows (each with its
// `data_offset`) are kept by the caller.
class OffsetIndex {
public:
    // Row numbers are kept in 32 bits.
    static constexpr std::size_t max_rows = std::numeric_limits<std::uint32_t>::max() - 1;

    template <typename Rows>
    std::optional<std::size_t> find(std::int64_t data_offset, const Rows& rows) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t i = slot_of(data_offset);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) return std::nullopt;
            std::size_t row = slots_[i] - 1;
            if (rows[row].data_offset == data_offset) return row;
        }
    }
    // Adds row `row` (the rows before it added), whose data offset no row
    // added has.
    template <typename Rows>
    void add(const Rows& rows, std::size_t row) {
        if (row >= max_rows) too_many_rows();
        if (2 * (row + 1) > slots_.size()) {
            bits_ = std::max(bits_ + 1, 6);
            slots_.assign(std::size_t{1} << bits_, 0);
            for (std::size_t before = 0; before < row; ++before) place(before, rows[before].data_offset);
        }
        place(row, rows[row].data_offset);
    }

private:
    [[noreturn]] static void too_many_rows();
    std::size_t slot_of(std::int64_t data_offset) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(data_offset) * 0x9E3779B97F4A7C15u) >> (64 - bits_));
    }
    void place(std::size_t row, std::int64_t data_offset) {
        std::size_t i = slot_of(data_offset);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = static_cast<std::uint32_t>(row + 1);
    }

    int bits_ = 0;
    std::vector<std::uint32_t> slots_;  // a row's number + 1; 0 for none
};

// Takes the rows of an edits file as they are read, and its faults.
class EditsSink {
public:
    virtual ~EditsSink() = default;
    virtual void row(Edit edit) = 0;
    virtual void bad_row(BadRow bad) = 0;
};

// Where the bytes of an edits file come from.
class EditsInput {
public:
    virtual ~EditsInput() = default;
    // Reads up to `n` bytes into `dst`: the count, 0 at the end.
    virtual std::size_t read(char* dst, std::size_t n) = 0;
};

// The bytes of an input one at a time, with a look ahead.
class ByteReader {
public:
    static constexpr int end = -1;
    explicit ByteReader(EditsInput& input) : input_(input) {}
    // The byte `ahead` bytes on, or `end`.
    int peek(std::size_t ahead = 0) {
        if (at_ + ahead < buffer_.size() || fill(ahead + 1))
            return static_cast<unsigned char>(buffer_[at_ + ahead]);
        return end;
    }
    bool at_end() { return peek() == end; }
    // Takes the next byte (there must be one).
    char take() { return at_ < buffer_.size() || fill(1) ? buffer_[at_++] : '\0'; }

private:
    bool fill(std::size_t wanted);

    EditsInput& input_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool ended_ = false;
};

// No row (CSV) or string or number (JSON) may be longer than this, nor
// arrays and objects be nested deeper than `max_nesting`: such a fault ends
// the reading, so that no input makes the reader's memory grow without
// bound.
constexpr std::size_t max_row_bytes = 65536;
constexpr int max_nesting = 64;

// The text without the blanks (spaces, tabs) around it.
std::string_view trimmed(std::string_view text);

// A field of an edits file as a message shows it: at most its first
// `shown_field_bytes` bytes (never part of a character), in double quotes,
// a backslash, a double quote, control characters and bytes that are no
// UTF-8 escaped as in C ("\\", "\"", "\n", "\x1B", "\u0085"), followed by
// "…" when the field is longer.
constexpr std::size_t shown_field_bytes = 32;
std::string quoted_field(std::string_view field);
// At most the first `shown_field_bytes` bytes of a text that needs no
// escaping (a number's digits), followed by "…" when it is longer.
std::string shown_prefix(std::string_view text);

// Reads an edits file: JSON when its first character other than white space
// (after a UTF-8 byte order mark) is '[' or '{', else CSV.
//   CSV: lines end in LF or CR LF; the first line that is not empty names the
//   columns, blanks around a name allowed; data_offset and object must be
//   among them, each column at most once. Fields are separated by commas; a
//   field in double quotes may hold commas, line ends and doubled quotes.
//   Numbers are decimal integers with an optional sign, blanks around them
//   allowed. Empty lines are passed over.
//   JSON: an array of objects with the column names as keys, numbers as JSON
//   integers, the object name as a string.
// The first `max_row_bytes` bytes decide the form: a JSON text after more
// white space than that is read as CSV.
void read_edits(EditsInput& input, EditsSink& sink);
// The same for a text in memory, every row and fault kept; and each form
// read on its own.
Edits read_edits(std::string_view text);
void read_csv_edits(ByteReader& in, EditsSink& sink);
void read_json_edits(ByteReader& in, EditsSink& sink);
Edits read_csv_edits(std::string_view text);
Edits read_json_edits(std::string_view text);

// Collects the columns of one row, checking each value as it comes; the
// first fault makes the row bad.
class EditBuilder {
public:
    explicit EditBuilder(std::int64_t line) { edit_.line = line; }
    // A CSV field: the object name as it is, a number as decimal text.
    void text(Column column, std::string field);
    // A JSON number by its literal, and a JSON string.
    void number(Column column, std::string_view literal);
    void string(Column column, std::string text);
    // A JSON value that is neither.
    void other(Column column);
    void unknown_column(std::string_view name);
    void fault(std::string message);
    // Hands the row, or its fault, to `sink`.
    void finish(EditsSink& sink);

private:
    bool take(Column column);
    void parse_number(Column column, std::string_view text);

    Edit edit_;
    std::array<bool, column_count> seen_{};
    std::string fault_;
};

}  // namespace meshplace
