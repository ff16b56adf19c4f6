#include "meshplace/placement_table.hpp"

#include <charconv>
#include <limits>

namespace meshplace {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string quoted(std::string_view text) {
    std::string q(1, '"');
    q.append(text);
    q += '"';
    return q;
}

}  // namespace

std::optional<Column> column_named(std::string_view name) {
    for (std::size_t i = 0; i < column_count; ++i)
        if (column_names[i] == name) return static_cast<Column>(i);
    return std::nullopt;
}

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
    if (column == Column::object) return other(column);
    parse_number(column, literal);
}

void EditBuilder::parse_number(Column column, std::string_view text) {
    if (!take(column)) return;
    std::string_view name = column_names[static_cast<std::size_t>(column)];
    text = trimmed(text);
    std::string_view digits = text;
    bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (!is_digits(digits)) {
        fault_ = std::string(name) + " " + quoted(text) + " is not a whole number";
        return;
    }
    // A magnitude beyond 63 bits is beyond every column's range.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    bool in_64_bits = ec == std::errc() && end == digits.data() + digits.size() &&
                      magnitude <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::int64_t value = in_64_bits ? static_cast<std::int64_t>(magnitude) : 0;
    if (negative) value = -value;

    if (column == Column::data_offset || column == Column::file_offset) {
        if (!in_64_bits || value < 0) {
            fault_ = std::string(name) + " " + std::string(text) + " is no offset in a file";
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
        fault_ = std::string(name) + " " + std::string(text) + " is outside 32 bits";
        return;
    }
    edit_.values[value_index(column)] = static_cast<std::int32_t>(value);
}

void EditBuilder::string(Column column, std::string text) {
    if (column != Column::object) return other(column);
    if (!take(column)) return;
    edit_.object = std::move(text);
}

void EditBuilder::other(Column column) {
    if (!take(column)) return;
    fault_ = column == Column::object ? "object must be a string"
                                      : std::string(column_names[static_cast<std::size_t>(column)]) +
                                            " must be a whole number";
}

void EditBuilder::unknown_column(std::string_view name) {
    if (fault_.empty()) fault_ = "unknown column " + quoted(name);
}

void EditBuilder::fault(std::string message) {
    if (fault_.empty()) fault_ = std::move(message);
}

std::optional<Edit> EditBuilder::finish(std::vector<BadRow>& bad) {
    for (Column required : {Column::data_offset, Column::object})
        if (!seen_[static_cast<std::size_t>(required)])
            fault("no " + std::string(column_names[static_cast<std::size_t>(required)]));
    if (!fault_.empty()) {
        bad.push_back({edit_.line, fault_});
        return std::nullopt;
    }
    return edit_;
}

Edits read_edits(std::string_view text) {
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    auto first = text.find_first_not_of(" \t\r\n");
    bool json = first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
    return json ? read_json_edits(text) : read_csv_edits(text);
}

}  // namespace meshplace
