// The placement table as CSV.
#include <string>

#include "meshplace/placement_table.hpp"

namespace meshplace {

namespace {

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
    int line = 0;
    std::vector<std::string> fields;
    std::string fault;
};

class CsvReader {
public:
    explicit CsvReader(std::string_view text) : text_(text) {}

    bool at_end() const { return at_ >= text_.size(); }

    Record next() {
        Record r;
        r.line = line_;
        for (;;) {
            std::string field;
            if (peek() == '"' ? !quoted_field(field, r.fault) : !plain_field(field, r.fault)) {
                skip_line();
                return r;
            }
            r.fields.push_back(std::move(field));
            if (peek() != ',') break;
            ++at_;
        }
        end_line();
        return r;
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool at_line_end() const {
        return at_end() || text_[at_] == '\n' || (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ||
               (text_[at_] == '\r' && at_ + 1 == text_.size());
    }
    void end_line() {
        if (peek() == '\r') ++at_;
        if (peek() == '\n') ++at_, ++line_;
    }
    void skip_line() {
        while (!at_end() && text_[at_] != '\n') ++at_;
        end_line();
    }

    bool plain_field(std::string& field, std::string& fault) {
        while (!at_line_end() && text_[at_] != ',') {
            if (text_[at_] == '"') {
                fault = "a double quote inside a field that does not begin with one";
                return false;
            }
            field += text_[at_++];
        }
        return true;
    }

    bool quoted_field(std::string& field, std::string& fault) {
        ++at_;
        for (;;) {
            if (at_end()) {
                fault = "a field in double quotes does not end";
                return false;
            }
            char c = text_[at_++];
            if (c == '"') {
                if (peek() != '"') break;
                ++at_;
            } else if (c == '\n') {
                ++line_;
            }
            field += c;
        }
        if (!at_line_end() && peek() != ',') {
            fault = "text after the closing double quote of a field";
            return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
};

bool is_empty_line(const Record& r) { return r.fault.empty() && r.fields.size() == 1 && r.fields[0].empty(); }

// The columns the header line names, or its fault.
std::vector<Column> header_columns(const Record& header, std::string& fault) {
    std::vector<Column> columns;
    std::array<bool, column_count> seen{};
    for (const std::string& name : header.fields) {
        auto column = column_named(name);
        if (!column) {
            fault = "unknown column \"" + name + "\"";
            return {};
        }
        if (seen[static_cast<std::size_t>(*column)]) {
            fault = "column " + name + " given twice";
            return {};
        }
        seen[static_cast<std::size_t>(*column)] = true;
        columns.push_back(*column);
    }
    for (Column required : {Column::data_offset, Column::object})
        if (!seen[static_cast<std::size_t>(required)]) {
            fault = "no column " + std::string(column_names[static_cast<std::size_t>(required)]);
            return {};
        }
    return columns;
}

}  // namespace

std::unique_ptr<TableWriter> csv_table(objfile::OutBuffer& out) { return std::make_unique<CsvWriter>(out); }

Edits read_csv_edits(std::string_view text) {
    Edits edits;
    CsvReader reader(text);
    Record header;
    do {
        header = reader.next();
    } while (is_empty_line(header) && !reader.at_end());
    if (is_empty_line(header)) {
        edits.bad.push_back({header.line, "no header line"});
        return edits;
    }
    std::string fault = header.fault;
    std::vector<Column> columns = fault.empty() ? header_columns(header, fault) : std::vector<Column>{};
    if (!fault.empty()) {
        edits.bad.push_back({header.line, "header line: " + fault});
        return edits;
    }

    while (!reader.at_end()) {
        Record r = reader.next();
        if (is_empty_line(r)) continue;
        EditBuilder row(r.line);
        if (!r.fault.empty())
            row.fault(r.fault);
        else if (r.fields.size() != columns.size())
            row.fault(std::to_string(r.fields.size()) + " fields where the header line has " +
                      std::to_string(columns.size()));
        else
            for (std::size_t i = 0; i < columns.size(); ++i) row.text(columns[i], std::move(r.fields[i]));
        if (auto edit = row.finish(edits.bad)) edits.rows.push_back(std::move(*edit));
    }
    return edits;
}

}  // namespace meshplace
