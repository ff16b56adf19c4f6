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

// Hands the parser the bytes one at a time and knows the line of the byte
// read last, so that every event of the parser has a line. The parser reads
// one byte past a number and none past anything else, so that byte lies on
// the number's line. It also follows where strings and other tokens begin
// and end: a token longer than max_row_bytes ends the input there, cut.
struct ReadState {
    ByteReader* in = nullptr;
    std::int64_t line_of_last = 1;
    std::int64_t lines_ended = 0;
    std::size_t token_bytes = 0;
    bool in_string = false;
    bool escaping = false;
    bool cut = false;

    void count(char c) {
        line_of_last = lines_ended + 1;
        if (c == '\n') ++lines_ended;
        if (in_string) {
            if (escaping)
                escaping = false;
            else if (c == '\\')
                escaping = true;
            else if (c == '"')
                in_string = false;
            ++token_bytes;
        } else if (c == '"') {
            in_string = true;
            token_bytes = 1;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '[' || c == ']' ||
                   c == '{' || c == '}') {
            token_bytes = 0;
        } else {
            ++token_bytes;
        }
        cut = cut || token_bytes > max_row_bytes;
    }
};

class ReadingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    // The end of the input when `state` is null.
    explicit ReadingIterator(ReadState* state) : state_(state) {}
    char operator*() const { return static_cast<char>(state_->in->peek()); }
    ReadingIterator& operator++() {
        state_->count(state_->in->take());
        return *this;
    }
    ReadingIterator operator++(int) {
        ReadingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReadingIterator& other) const { return at_end() == other.at_end(); }

private:
    bool at_end() const { return state_ == nullptr || state_->cut || state_->in->at_end(); }
    ReadState* state_;
};

// Takes the events of an array of flat objects; a row that is not such an
// object is bad, and what it holds is passed over.
class EditsHandler {
public:
    EditsHandler(EditsSink& sink, const ReadState& count) : sink_(sink), count_(count) {}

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
        if (depth_ == max_nesting) return too_deep();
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
            row_->finish(sink_);
            row_.reset();
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == max_nesting) return too_deep();
        if (depth_ == 1) sink_.bad_row({count_.line_of_last, "a row must be an object"});
        if (in_row_value()) row_->other(*column_);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string& last_read, const nlohmann::detail::exception& e) {
        if (count_.cut) {
            sink_.bad_row({count_.line_of_last, "a string or number longer than " + std::to_string(max_row_bytes) +
                                                    " bytes; nothing after it is read"});
            return false;
        }
        std::string what = e.what();
        auto colon = what.find(": ");
        if (colon != std::string::npos) what.erase(0, colon + 2);
        sink_.bad_row({count_.line_of_last, "malformed JSON: " + shortened(what, last_read)});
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
        if (depth_ == 1) sink_.bad_row({count_.line_of_last, "a row must be an object"});
        return true;
    }
    bool not_an_array() {
        sink_.bad_row({count_.line_of_last, "the edits must be a JSON array of objects"});
        return false;
    }
    bool too_deep() {
        sink_.bad_row({count_.line_of_last, "arrays and objects nested deeper than " + std::to_string(max_nesting) +
                                                "; nothing after them is read"});
        return false;
    }
    // The parser's message with the token it quotes cut to a short prefix;
    // the parser shows control characters in it as <U+XXXX>, which stay
    // whole.
    static std::string shortened(std::string what, const std::string& last_read) {
        std::string quoted = "last read: '" + last_read + "'";
        auto at = what.find(quoted);
        if (at == std::string::npos || last_read.size() <= shown_field_bytes) return what;
        std::string shown = shown_prefix(last_read);
        std::size_t mark = shown.rfind("\xE2\x80\xA6");  // the "…" after the prefix
        std::size_t open = shown.rfind('<', mark);
        if (open != std::string::npos && shown.find('>', open) > mark) shown.erase(open, mark - open);
        return what.replace(at, quoted.size(), "last read: '" + shown + "'");
    }

    EditsSink& sink_;
    const ReadState& count_;
    int depth_ = 0;
    std::optional<EditBuilder> row_;
    std::optional<Column> column_;
};

}  // namespace

std::unique_ptr<TableWriter> json_table(objfile::OutBuffer& out) { return std::make_unique<JsonWriter>(out); }

void read_json_edits(ByteReader& in, EditsSink& sink) {
    ReadState state;
    state.in = &in;
    EditsHandler handler(sink, state);
    json::sax_parse(ReadingIterator(&state), ReadingIterator(nullptr), &handler);
}

}  // namespace meshplace
