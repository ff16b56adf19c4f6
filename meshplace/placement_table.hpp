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

#include <array>
#include <cstdint>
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
    int line = 0;  // line of the file where the row begins
    std::int64_t data_offset = 0;
    std::optional<std::int64_t> file_offset;
    std::string object;
    std::array<std::optional<std::int32_t>, value_count> values;
};

// A row that cannot be taken, or a fault of the whole file, with its line.
struct BadRow {
    int line = 0;
    std::string message;  // without the place, no line end
};

struct Edits {
    std::vector<Edit> rows;
    std::vector<BadRow> bad;
};

// Reads an edits file: JSON when its first character other than white space
// (after a UTF-8 byte order mark) is '[' or '{', else CSV.
//   CSV: lines end in LF or CR LF; the first line that is not empty names the
//   columns; data_offset and object must be among them, each column at most
//   once. Fields are separated by commas; a field in double quotes may hold
//   commas, line ends and doubled quotes. Numbers are decimal integers with
//   an optional sign, blanks around them allowed. Empty lines are passed over.
//   JSON: an array of objects with the column names as keys, numbers as JSON
//   integers, the object name as a string.
Edits read_edits(std::string_view text);
Edits read_csv_edits(std::string_view text);
Edits read_json_edits(std::string_view text);

// Collects the columns of one row, checking each value as it comes; the
// first fault makes the row bad.
class EditBuilder {
public:
    explicit EditBuilder(int line) { edit_.line = line; }
    // A CSV field: the object name as it is, a number as decimal text.
    void text(Column column, std::string field);
    // A JSON number by its literal, and a JSON string.
    void number(Column column, std::string_view literal);
    void string(Column column, std::string text);
    // A JSON value that is neither.
    void other(Column column);
    void unknown_column(std::string_view name);
    void fault(std::string message);
    // The row, or its fault added to `bad`.
    std::optional<Edit> finish(std::vector<BadRow>& bad);

private:
    bool take(Column column);
    void parse_number(Column column, std::string_view text);

    Edit edit_;
    std::array<bool, column_count> seen_{};
    std::string fault_;
};

}  // namespace meshplace
