/*
 * Turns the bytes of an edits file into rows and faults handed to a sink. A ByteReader buffers the
 * input, `read_edits` looks ahead to choose the JSON or the CSV reader, and an EditBuilder checks
 * the columns of one row, holding its first fault until `finish` passes on either the row or that
 * fault. The overloads for a text in memory take the same path through a TextInput and an
 * EditsCollector. The quoting helpers keep bad input short and printable in messages.
 */
#include "meshplace/placement_table.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "meshplace/utf8_text.hpp"
#include "objfile/fatal.hpp"

namespace meshplace {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026

// The first `shown_field_bytes` bytes of `text`, less the part of a
// character that would be cut.
std::string_view field_prefix(std::string_view text) {
    // Steps by whole characters, a byte that is no UTF-8 counting as one. With 31 ASCII letters
    // and then a two-byte character the result is 31 bytes, since 31 + 2 passes 32.
    std::size_t end = 0;
    while (end < text.size()) {
        auto ch = utf8_char_at(text, end);
        std::size_t size = ch ? ch->size : 1;
        if (end + size > shown_field_bytes) break;
        end += size;
    }
    return text.substr(0, end);
}

std::string escaped(std::string_view text) {
    std::string out;
    char code[8];
    for (std::size_t at = 0; at < text.size();) {
        auto ch = utf8_char_at(text, at);
        if (!ch) {
            // Where char is signed, a byte like 0xE2 would without the cast widen to a negative
            // number and print as eight digits.
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += code;
            ++at;
            continue;
        }
        switch (ch->code) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch->code < 0x20 || ch->code == 0x7F) {
                std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(ch->code));
                out += code;
            } else if (ch->code >= 0x80 && ch->code <= 0x9F) {
                std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(ch->code));
                out += code;
            } else {
                out.append(text.substr(at, ch->size));
            }
        }
        at += ch->size;
    }
    return out;
}

// A text as one block of input.
class TextInput : public EditsInput {
public:
    explicit TextInput(std::string_view text) : text_(text) {}
    std::size_t read(char* dst, std::size_t n) override {
        // Once the text is used up this gives 0, which ByteReader takes as the end.
        n = std::min(n, text_.size());
        std::memcpy(dst, text_.data(), n);
        text_.remove_prefix(n);
        return n;
    }

private:
    std::string_view text_;
};

// Keeps every row and fault.
class EditsCollector : public EditsSink {
public:
    void row(Edit edit) override { edits.rows.push_back(std::move(edit)); }
    void bad_row(BadRow bad) override { edits.bad.push_back(std::move(bad)); }
    Edits edits;
};

template <typename Read>
Edits collected(std::string_view text, Read read) {
    TextInput input(text);
    ByteReader in(input);
    EditsCollector collector;
    read(in, collector);
    // A member of a local is not moved by a plain return; without std::move all rows would be
    // copied.
    return std::move(collector.edits);
}

}  // namespace

void OffsetIndex::too_many_rows() {
    objfile::fatalexit("Too many rows in the edits: at most " + std::to_string(max_rows) + " are taken\n");
}

std::string_view trimmed(std::string_view text) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string quoted_field(std::string_view field) {
    // Cut before escaping, so the limit counts bytes of the input and no escape is split; 32 line
    // feeds show as 64 characters. The ellipsis stands outside the quotes, apart from the field's
    // own text.
    std::string_view prefix = field_prefix(field);
    std::string q(1, '"');
    q += escaped(prefix);
    q += '"';
    if (prefix.size() < field.size()) q += ellipsis;
    return q;
}

std::string shown_prefix(std::string_view text) {
    std::string_view prefix = field_prefix(text);
    std::string shown(prefix);
    if (prefix.size() < text.size()) shown += ellipsis;
    return shown;
}

// Bytes already taken are dropped before each read, so the buffer holds only what lies ahead. A
// read may give fewer bytes than asked, hence the loop; a read of 0 sets `ended_`, and the input
// is not asked again. On false, the bytes that did arrive can still be peeked and taken.
bool ByteReader::fill(std::size_t wanted) {
    constexpr std::size_t block = 64 * 1024;
    while (buffer_.size() - at_ < wanted && !ended_) {
        buffer_.erase(0, at_);
        at_ = 0;
        std::size_t kept = buffer_.size();
        buffer_.resize(kept + block);
        std::size_t got = input_.read(buffer_.data() + kept, block);
        buffer_.resize(kept + got);
        ended_ = got == 0;
    }
    return buffer_.size() - at_ >= wanted;
}

// The match is exact, case included. The position in `column_names` is cast to the enum, so both
// must keep the same order.
std::optional<Column> column_named(std::string_view name) {
    for (std::size_t i = 0; i < column_count; ++i)
        if (column_names[i] == name) return static_cast<Column>(i);
    return std::nullopt;
}

// The gate before a value is stored: false once the row has a fault, so later values cannot
// replace the first message. A repeated column is a fault even when both values agree.
bool EditBuilder::take(Column column) {
    if (!fault_.empty()) return false;
    auto& seen = seen_[static_cast<std::size_t>(column)];
    if (seen) {
        fault_ = "column " + std::string(column_names[static_cast<std::size_t>(column)]) + " given twice";
        return false;
    }
    seen = true;
    return true;
}

void EditBuilder::text(Column column, std::string field) {
    if (column == Column::object) return string(column, std::move(field));
    parse_number(column, field);
}

void EditBuilder::number(Column column, std::string_view literal) {
    // A number is not turned into a name: 12 as the object ends in "object must be a string".
    if (column == Column::object) return other(column);
    parse_number(column, literal);
}

void EditBuilder::parse_number(Column column, std::string_view text) {
    if (!take(column)) return;
    std::string_view name = column_names[static_cast<std::size_t>(column)];
    text = trimmed(text);
    std::string_view digits = text;
    bool negative = !digits.empty() && digits.front() == '-';
    // The sign is removed by hand because from_chars takes no sign for an unsigned type. Only one
    // goes, so "+-5" fails the digit check, as do "1.5", "1e3" and an empty text.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!is_digits(digits)) {
        fault_ = std::string(name) + " " + quoted_field(text) + " is not a whole number";
        return;
    }
    // A magnitude beyond 63 bits is beyond every column's range.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    bool in_64_bits = ec == std::errc() && end == digits.data() + digits.size() &&
                      magnitude <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    // The 0 for a too large number is only a filler; both range checks below test `in_64_bits`
    // first. Negating cannot overflow, the magnitude being at most 2^63 - 1.
    std::int64_t value = in_64_bits ? static_cast<std::int64_t>(magnitude) : 0;
    if (negative) value = -value;

    if (column == Column::data_offset || column == Column::file_offset) {
        // "-0" passes as offset 0, while "-1" is refused.
        if (!in_64_bits || value < 0) {
            fault_ = std::string(name) + " " + shown_prefix(text) + " is no offset in a file";
            return;
        }
        if (column == Column::data_offset)
            edit_.data_offset = value;
        else
            edit_.file_offset = value;
        return;
    }
    if (!in_64_bits || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        fault_ = std::string(name) + " " + shown_prefix(text) + " is outside 32 bits";
        return;
    }
    // Only x to v2 may get here, since `value_index` subtracts 3: offsets have returned above, and
    // the callers turn the object column away.
    edit_.values[value_index(column)] = static_cast<std::int32_t>(value);
}

void EditBuilder::string(Column column, std::string text) {
    if (column != Column::object) return other(column);
    if (!take(column)) return;
    edit_.object = std::move(text);
}

void EditBuilder::other(Column column) {
    // Goes through `take` first, so an earlier fault or a repeated column is reported rather than
    // the wrong type.
    if (!take(column)) return;
    fault_ = column == Column::object ? "object must be a string"
                                      : std::string(column_names[static_cast<std::size_t>(column)]) +
                                            " must be a whole number";
}

void EditBuilder::unknown_column(std::string_view name) {
    if (fault_.empty()) fault_ = "unknown column " + quoted_field(name);
}

void EditBuilder::fault(std::string message) {
    if (fault_.empty()) fault_ = std::move(message);
}

// The check for required columns goes through `fault`, so it never hides an earlier message; with
// both missing, only data_offset is named. The row or message is moved out, so a builder serves
// one row.
void EditBuilder::finish(EditsSink& sink) {
    for (Column required : {Column::data_offset, Column::object})
        if (!seen_[static_cast<std::size_t>(required)])
            fault("no " + std::string(column_names[static_cast<std::size_t>(required)]));
    if (fault_.empty())
        sink.row(std::move(edit_));
    else
        sink.bad_row({edit_.line, std::move(fault_)});
}

void read_edits(EditsInput& input, EditsSink& sink) {
    ByteReader in(input);
    bool marked = true;
    // `peek` gives 0 to 255, or -1 at the end, so the mark's chars must be made unsigned to
    // compare equal. Nothing is taken until all three match, which leaves a file with only part of
    // the mark whole.
    for (std::size_t i = 0; i < byte_order_mark.size(); ++i)
        marked = marked && in.peek(i) == static_cast<unsigned char>(byte_order_mark[i]);
    if (marked)
        for (std::size_t i = 0; i < byte_order_mark.size(); ++i) in.take();
    auto is_white = [](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // White space is looked at but not taken, so the chosen reader still meets the leading line
    // ends. The bound keeps the look ahead from buffering an endless run of blanks.
    std::size_t first = 0;
    while (first < max_row_bytes && is_white(in.peek(first))) ++first;
    // For an empty input this is `end`, which sends it to the CSV reader.
    int c = in.peek(first);
    if (c == '[' || c == '{')
        read_json_edits(in, sink);
    else
        read_csv_edits(in, sink);
}

Edits read_edits(std::string_view text) {
    TextInput input(text);
    EditsCollector collector;
    read_edits(input, collector);
    return std::move(collector.edits);
}

Edits read_csv_edits(std::string_view text) {
    // The lambda picks the overload; the bare name is overloaded and could not be deduced as
    // `Read`.
    return collected(text, [](ByteReader& in, EditsSink& sink) { read_csv_edits(in, sink); });
}

Edits read_json_edits(std::string_view text) {
    return collected(text, [](ByteReader& in, EditsSink& sink) { read_json_edits(in, sink); });
}

}  // namespace meshplace
