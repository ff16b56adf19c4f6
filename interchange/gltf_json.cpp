/*
 * Writes JSON text straight into an output buffer, with no tree in between. Each key and value
 * first calls value_start, which places the comma from two pieces of state: has_member_, one entry
 * for each open container, and after_key_. The nesting is not checked: begin and end calls must
 * pair up, and a key must be followed by one value.
 */
#include "interchange/gltf_json.hpp"

#include "interchange/numbers.hpp"

namespace interchange {

void JsonWriter::value_start() {
    // The comma of a member goes before its key, so the value after a key gets none: in
    // {"a":1,"b":2} only the key "b" finds a member before it.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_member_.empty()) return;
    if (has_member_.back()) out_.put(',');
    has_member_.back() = true;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    value_start();
    put_string(name);
    out_.put(':');
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object() {
    value_start();
    out_.put('{');
    has_member_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_.put('}');
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    value_start();
    out_.put('[');
    has_member_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_.put(']');
    has_member_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::within_array(bool members_before) {
    // Opens a level without writing a bracket. With members_before true, the first value written
    // here starts with a comma.
    has_member_.push_back(members_before);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view utf8) {
    value_start();
    put_string(utf8);
    return *this;
}

void JsonWriter::put_string(std::string_view utf8) {
    // A short text that needs no escapes, as every key and most names, goes
    // out in one piece, checked as it is copied.
    constexpr std::size_t short_text = 62;
    if (utf8.size() <= short_text) {
        // Room for 62 characters and two quotes. A character that needs an escape ends the loop
        // before the commit, and the text is then written from its start below.
        char* p = out_.reserve(short_text + 2);
        p[0] = '"';
        std::size_t i = 0;
        for (; i < utf8.size(); ++i) {
            char c = utf8[i];
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) break;
            p[1 + i] = c;
        }
        if (i == utf8.size()) {
            p[1 + i] = '"';
            out_.commit(i + 2);
            return;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    out_.put('"');
    // The text between the characters that need escaping goes out whole.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        char c = utf8[i];
        auto byte = static_cast<unsigned char>(c);
        if (c != '"' && c != '\\' && byte >= 0x20) continue;
        out_.put(utf8.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        if (byte < 0x20) {
            out_.put("\\u00");
            out_.put(hex[byte >> 4]);
            out_.put(hex[byte & 15]);
        } else {
            out_.put('\\');
            out_.put(c);
        }
    }
    out_.put(utf8.substr(plain_from));
    out_.put('"');
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    value_start();
    out_.put_int(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    value_start();
    out_.put(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    value_start();
    put_double(out_, value);
    return *this;
}

JsonWriter& JsonWriter::scaled(std::int32_t value) {
    value_start();
    put_scaled(out_, value);
    return *this;
}

}  // namespace interchange
