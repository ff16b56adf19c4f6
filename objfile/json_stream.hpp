// One JSON document written piece by piece into an output buffer, so that a
// document of any size is never held whole. The containers that are open
// form a stack; the members and elements that go into them are values of
// nlohmann::json, each written out as it comes. Strings in values must be
// UTF-8 (see cp437_to_utf8 for names from an object file).
//
//   JsonStream doc(out);
//   doc.begin_object();
//   doc.member("count", 2);
//   doc.begin_array("items");
//   doc.element({{"name", "CAR"}});
//   doc.finish();  // {"count":2,"items":[\n{"name":"CAR"}\n]}\n
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "objfile/output.hpp"

namespace objfile {

class JsonStream {
public:
    using Value = nlohmann::ordered_json;  // members keep the order they were added in

    explicit JsonStream(OutBuffer& out) : out_(out) {}

    // An object or an array as the document, or as an element of the open
    // array; the elements of an array go on lines of their own.
    void begin_object();
    void begin_array();
    // An object or an array as member `key` of the open object.
    void begin_object(std::string_view key);
    void begin_array(std::string_view key);

    void member(std::string_view key, const Value& value);
    void element(const Value& value);

    // Closes the innermost open container; closing the document ends it with
    // a line end.
    void end();
    // Closes every container still open: the document is complete.
    void finish();
    // How many containers are open; 0 before the document and after its end.
    std::size_t depth() const { return open_.size(); }

private:
    struct Container {
        bool array;
        bool empty = true;
    };

    void begin(bool array);
    void before_member(std::string_view key);
    void before_element();
    void put(const Value& value);

    OutBuffer& out_;
    std::vector<Container> open_;
};

}  // namespace objfile
