#include "objfile/json_stream.hpp"

#include <string>

namespace objfile {

void JsonStream::begin_object() {
    before_element();
    begin(false);
}

void JsonStream::begin_array() {
    before_element();
    begin(true);
}

void JsonStream::begin_object(std::string_view key) {
    before_member(key);
    begin(false);
}

void JsonStream::begin_array(std::string_view key) {
    before_member(key);
    begin(true);
}

void JsonStream::member(std::string_view key, const Value& value) {
    before_member(key);
    put(value);
}

void JsonStream::element(const Value& value) {
    before_element();
    put(value);
}

void JsonStream::end() {
    Container closed = open_.back();
    open_.pop_back();
    if (closed.array) out_.put(closed.empty ? "]" : "\n]");
    else out_.put('}');
    if (open_.empty()) out_.put('\n');
}

void JsonStream::finish() {
    while (!open_.empty()) end();
}

void JsonStream::begin(bool array) {
    out_.put(array ? '[' : '{');
    open_.push_back({array});
}

void JsonStream::before_member(std::string_view key) {
    Container& object = open_.back();
    if (!object.empty) out_.put(',');
    object.empty = false;
    put(Value(std::string(key)));
    out_.put(':');
}

// An element of the open array, or the document itself.
void JsonStream::before_element() {
    if (open_.empty()) return;
    Container& array = open_.back();
    out_.put(array.empty ? "\n" : ",\n");
    array.empty = false;
}

void JsonStream::put(const Value& value) { out_.put(value.dump()); }

}  // namespace objfile
