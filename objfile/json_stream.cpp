#include "objfile/json_stream.hpp"

#include <charconv>
#include <string>

namespace objfile {

namespace {

// A key of letters, digits and punctuation other than the quote and the
// backslash is its own JSON text between quotes.
bool needs_escapes(std::string_view key) {
    for (char c : key) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') return true;
    }
    return false;
}

// The JSON text of a value. Beyond the control characters that JSON itself
// escapes, DEL and the C1 controls U+0080..U+009F are escaped too, so that
// no document drives the terminal it is shown on. Outside strings a
// document has neither.
std::string json_text(const JsonStream::Value& value) {
    std::string text = value.dump();
    if (text.find_first_of("\x7F\xC2") == std::string::npos) return text;
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The text is UTF-8: C2 80..C2 9F are U+0080..U+009F.
        auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == 0x7F) {
            escaped += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next < 0xA0) {
            escaped += "\\u00";
            escaped += hex_digits[next >> 4];
            escaped += hex_digits[next & 0xF];
            ++i;
        } else {
            escaped += text[i];
        }
    }
    return escaped;
}

}  // namespace

void JsonStream::begin_object() {
    before_element();
    begin(false, false);
}

void JsonStream::begin_array(Layout layout) {
    before_element();
    begin(true, layout == Layout::element_lines);
}

void JsonStream::begin_object(std::string_view key) {
    before_member(key);
    begin(false, false);
}

void JsonStream::begin_array(std::string_view key, Layout layout) {
    before_member(key);
    begin(true, layout == Layout::element_lines);
}

void JsonStream::member(std::string_view key, const Value& value) {
    before_member(key);
    out_.put(json_text(value));
}

void JsonStream::member_int(std::string_view key, std::int64_t value) {
    before_member(key);
    put_int(value);
}

void JsonStream::element(const Value& value) {
    before_element();
    out_.put(json_text(value));
}

void JsonStream::element_int(std::int64_t value) {
    before_element();
    put_int(value);
}

void JsonStream::end() {
    Container closed = open_.back();
    open_.pop_back();
    if (closed.array) out_.put(closed.lines && !closed.empty ? "\n]" : "]");
    else out_.put('}');
    if (open_.empty()) out_.put('\n');
}

void JsonStream::finish() {
    while (!open_.empty()) end();
}

void JsonStream::begin(bool array, bool lines) {
    out_.put(array ? '[' : '{');
    open_.push_back({array, lines});
}

void JsonStream::before_member(std::string_view key) {
    Container& object = open_.back();
    if (!object.empty) out_.put(',');
    object.empty = false;
    if (needs_escapes(key)) {
        out_.put(json_text(Value(std::string(key))));
    } else {
        out_.put('"');
        out_.put(key);
        out_.put('"');
    }
    out_.put(':');
}

// An element of the open array, or the document itself.
void JsonStream::before_element() {
    if (open_.empty()) return;
    Container& array = open_.back();
    if (!array.empty) out_.put(',');
    if (array.lines) out_.put('\n');
    array.empty = false;
}

void JsonStream::put_int(std::int64_t value) {
    char* p = out_.reserve(24);
    out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - p));
}

}  // namespace objfile
