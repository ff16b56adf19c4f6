// The placement table as CSV.
#include <string>

#include "meshplace/placement_table.hpp"

namespace meshplace {

namespace {

// The constructor writes the header line and each row is a complete line, so finish has nothing
// left to do. Only the object is put in quotes, as the other columns are integers.
class CsvWriter : public TableWriter {
public:
    explicit CsvWriter(objfile::OutBuffer& out) : out_(out) {
        for (std::size_t i = 0; i < column_count; ++i) {
            if (i > 0) out_.put(',');
            out_.put(column_names[i]);
        }
        out_.put('\n');
    }

    void row(const PlacementRow& row) override {
        out_.put_int(row.data_offset);
        out_.put(',');
        out_.put_int(row.file_offset);
        out_.put(",\"");
        for (char c : row.object) {
            // A quote in the text is doubled, which quoted_field below turns back into one.
            if (c == '"') out_.put('"');
            out_.put(c);
        }
        out_.put('"');
        for (std::int32_t v : row.values) {
            out_.put(',');
            out_.put_int(v);
        }
        out_.put('\n');
    }

    void finish() override {}

private:
    objfile::OutBuffer& out_;
};

// One line of the file split into fields; a field in quotes may run over
// several lines.
struct Record {
    std::int64_t line = 0;
    std::vector<std::string> fields;
    std::string fault;
    bool too_long = false;  // longer than max_row_bytes: nothing after it is read
};

// Splits the input into records, one for each call of next. line_ counts the line feeds taken,
// also those inside quoted fields, so a record carries the number of the line it begins on. Once a
// row passes the bound, stopped_ stays set and at_end remains true.
class CsvReader {
public:
    explicit CsvReader(ByteReader& in) : in_(in) {}

    bool at_end() { return stopped_ || in_.at_end(); }

    Record next() {
        Record r;
        r.line = line_;
        bytes_ = 0;
        for (;;) {
            std::string field;
            // The first byte of a field decides its form. A false result comes either with a fault
            // text or, when the bound was passed, with stopped_ set and no text.
            if (in_.peek() == '"' ? !quoted_field(field, r.fault) : !plain_field(field, r.fault)) {
                skip_line();
                // skip_line may pass the bound too; such a record then has both a fault and
                // too_long.
                r.too_long = stopped_;
                return r;
            }
            r.fields.push_back(std::move(field));
            if (in_.peek() != ',') break;
            // The comma counts towards the bound as well. A comma right before the line end leaves
            // an empty last field, so "a," gives two fields.
            if (!take()) {
                r.too_long = true;
                return r;
            }
        }
        end_line();
        return r;
    }

private:
    // Takes a byte of the row; false, and the reading ends, past the bound.
    bool take(char* c = nullptr) {
        // The count goes up before the byte is taken: exactly max_row_bytes bytes fit, and the one
        // after them stays in the input.
        if (++bytes_ > max_row_bytes) {
            stopped_ = true;
            return false;
        }
        char taken = in_.take();
        if (c) *c = taken;
        return true;
    }
    bool at_line_end() {
        int c = in_.peek();
        // A carriage return ends the line only before a line feed or the end of the input;
        // elsewhere it belongs to the field.
        return c == ByteReader::end || c == '\n' || (c == '\r' && (in_.peek(1) == '\n' || in_.peek(1) == ByteReader::end));
    }
    void end_line() {
        // These bytes are taken past the bound's count, so a row of the full length can still end
        // normally.
        if (in_.peek() == '\r') in_.take();
        if (in_.peek() == '\n') in_.take(), ++line_;
    }
    void skip_line() {
        while (!stopped_ && !in_.at_end() && in_.peek() != '\n') take();
        if (!stopped_) end_line();
    }

    bool plain_field(std::string& field, std::string& fault) {
        while (!at_line_end() && in_.peek() != ',') {
            if (in_.peek() == '"') {
                fault = "a double quote inside a field that does not begin with one";
                return false;
            }
            char c;
            if (!take(&c)) return false;
            field += c;
        }
        return true;
    }

    bool quoted_field(std::string& field, std::string& fault) {
        // The result needs no check: if the bound is passed here, the take in the loop fails as
        // well.
        take();
        for (;;) {
            if (in_.at_end()) {
                fault = "a field in double quotes does not end";
                return false;
            }
            char c;
            if (!take(&c)) return false;
            if (c == '"') {
                // A quote followed by a second one stands for one quote of the text; otherwise it
                // closes the field.
                if (in_.peek() != '"') break;
                if (!take()) return false;
            } else if (c == '\n') {
                ++line_;
            }
            field += c;
        }
        if (!at_line_end() && in_.peek() != ',') {
            fault = "text after the closing double quote of a field";
            return false;
        }
        return true;
    }

    ByteReader& in_;
    std::int64_t line_ = 1;
    std::size_t bytes_ = 0;  // of the row so far
    bool stopped_ = false;
};

// An empty line splits into one empty field. Skipping it loses no row, since a valid header has at
// least two columns and a full row therefore has a comma.
bool is_empty_line(const Record& r) { return r.fault.empty() && !r.too_long && r.fields.size() == 1 && r.fields[0].empty(); }

// The columns the header line names, or its fault.
std::vector<Column> header_columns(const Record& header, std::string& fault) {
    std::vector<Column> columns;
    std::array<bool, column_count> seen{};
    for (const std::string& name : header.fields) {
        auto column = column_named(trimmed(name));
        if (!column) {
            fault = "unknown column " + quoted_field(name);
            return {};
        }
        if (seen[static_cast<std::size_t>(*column)]) {
            fault = "column " + std::string(column_names[static_cast<std::size_t>(*column)]) + " given twice";
            return {};
        }
        seen[static_cast<std::size_t>(*column)] = true;
        columns.push_back(*column);
    }
    // The other columns may be left out, and the columns may come in any order.
    for (Column required : {Column::data_offset, Column::object})
        if (!seen[static_cast<std::size_t>(required)]) {
            fault = "no column " + std::string(column_names[static_cast<std::size_t>(required)]);
            return {};
        }
    return columns;
}

std::string too_long_row() {
    return "row longer than " + std::to_string(max_row_bytes) + " bytes; nothing after it is read";
}

}  // namespace

std::unique_ptr<TableWriter> csv_table(objfile::OutBuffer& out) { return std::make_unique<CsvWriter>(out); }

void read_csv_edits(ByteReader& in, EditsSink& sink) {
    CsvReader reader(in);
    Record header;
    // At the end of the input next still gives one empty field, so an empty file leaves the loop
    // with an empty header and is reported below.
    do {
        header = reader.next();
    } while (is_empty_line(header) && !reader.at_end());
    if (is_empty_line(header)) return sink.bad_row({header.line, "no header line"});
    std::string fault = header.too_long ? "longer than " + std::to_string(max_row_bytes) + " bytes" : header.fault;
    // header_columns puts its own fault into the same string, so the test below covers both
    // sources. Without known columns the fields of a row have no meaning, and the reading ends
    // there.
    std::vector<Column> columns = fault.empty() ? header_columns(header, fault) : std::vector<Column>{};
    if (!fault.empty()) return sink.bad_row({header.line, "header line: " + fault});

    while (!reader.at_end()) {
        Record r = reader.next();
        if (is_empty_line(r)) continue;
        EditBuilder row(r.line);
        // Asked first, because a row cut at the bound may also have a fault or too few fields,
        // which would hide why the reading ended.
        if (r.too_long)
            row.fault(too_long_row());
        else if (!r.fault.empty())
            row.fault(r.fault);
        else if (r.fields.size() != columns.size())
            row.fault(std::to_string(r.fields.size()) + " fields where the header line has " +
                      std::to_string(columns.size()));
        else
            for (std::size_t i = 0; i < columns.size(); ++i) row.text(columns[i], std::move(r.fields[i]));
        row.finish(sink);
    }
}

}  // namespace meshplace
