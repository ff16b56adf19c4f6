// The placement table as JSON.
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "meshplace/placement_table.hpp"
#include "objfile/json_stream.hpp"

namespace meshplace {

namespace {

using nlohmann::json;

class JsonWriter : public TableWriter {
public:
    explicit JsonWriter(objfile::OutBuffer& out) : document_(out) { document_.begin_array(); }

    void row(const PlacementRow& row) override {
        objfile::JsonStream::Value object = {{column_names[0], row.data_offset},
                                             {column_names[1], row.file_offset},
                                             {column_names[2], row.object}};
        for (std::size_t i = 0; i < value_count; ++i) object[std::string(value_name(i))] = row.values[i];
        document_.element(object);
    }

    void finish() override { document_.finish(); }

private:
    objfile::JsonStream document_;
};

// Reads the text and knows the line of the character read last, so that
// every event of the parser has a line. The parser reads one character
// past a number and none past anything else, so that character lies on
// the number's line.
struct LineCount {
    int line_of_last = 1;
    int lines_ended = 0;
};

class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, LineCount* count) : p_(p), count_(count) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        count_->line_of_last = count_->lines_ended + 1;
        if (*p_ == '\n') ++count_->lines_ended;
        ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

private:
    const char* p_;
    LineCount* count_;
};

// Takes the events of an array of flat objects; a row that is not such an
// object is bad, and what it holds is passed over.
class EditsHandler {
public:
    EditsHandler(Edits& edits, const LineCount& count) : edits_(edits), count_(count) {}

    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_integer(json::number_integer_t v) { return number(std::to_string(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return number(std::to_string(v)); }
    bool number_float(json::number_float_t, const std::string& literal) { return number(literal); }
    bool string(std::string& s) {
        if (in_row_value()) row_->string(*column_, std::move(s));
        return scalar();
    }
    bool binary(json::binary_t&) { return other(); }

    bool start_object(std::size_t) {
        if (depth_ == 0) return not_an_array();
        if (depth_ == 1)
            row_.emplace(count_.line_of_last);
        else if (in_row_value())
            row_->other(*column_);
        ++depth_;
        return true;
    }
    bool key(std::string& name) {
        if (depth_ != 2) return true;
        column_ = column_named(name);
        if (!column_) row_->unknown_column(name);
        return true;
    }
    bool end_object() {
        if (--depth_ == 1 && row_) {
            if (auto edit = row_->finish(edits_.bad)) edits_.rows.push_back(std::move(*edit));
            row_.reset();
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 1) edits_.bad.push_back({count_.line_of_last, "a row must be an object"});
        if (in_row_value()) row_->other(*column_);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        std::string what = e.what();
        auto colon = what.find(": ");
        edits_.bad.push_back({count_.line_of_last, "malformed JSON: " + (colon == std::string::npos ? what : what.substr(colon + 2))});
        return false;
    }

private:
    bool in_row_value() const { return depth_ == 2 && row_ && column_; }
    bool number(const std::string& literal) {
        if (in_row_value()) row_->number(*column_, literal);
        return scalar();
    }
    bool other() {
        if (in_row_value()) row_->other(*column_);
        return scalar();
    }
    bool scalar() {
        if (depth_ == 0) return not_an_array();
        if (depth_ == 1) edits_.bad.push_back({count_.line_of_last, "a row must be an object"});
        return true;
    }
    bool not_an_array() {
        edits_.bad.push_back({count_.line_of_last, "the edits must be a JSON array of objects"});
        return false;
    }

    Edits& edits_;
    const LineCount& count_;
    int depth_ = 0;
    std::optional<EditBuilder> row_;
    std::optional<Column> column_;
};

}  // namespace

std::unique_ptr<TableWriter> json_table(objfile::OutBuffer& out) { return std::make_unique<JsonWriter>(out); }

Edits read_json_edits(std::string_view text) {
    Edits edits;
    LineCount count;
    EditsHandler handler(edits, count);
    json::sax_parse(CountingIterator(text.data(), &count), CountingIterator(text.data() + text.size(), &count),
                    &handler);
    return edits;
}

}  // namespace meshplace
