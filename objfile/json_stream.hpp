// One JSON document written piece by piece into an output buffer, so that a
// document of any size is never held whole. The containers that are open
// form a stack; members and elements go into the innermost one as they
// come: integers written at once, any other value as a value of
// nlohmann::json. Strings must be UTF-8 (see cp437_to_utf8 for names from an
// object file); every control character in them is escaped, DEL and
// U+0080..U+009F included. After a failure, `finish` still closes the
// document, so what was written before it stays valid JSON.
//
//   JsonStream doc(out);
//   doc.begin_object();
//   doc.member_int("count", 2);
//   doc.begin_array("items");
//   doc.element({{"name", "CAR"}});
//   doc.finish();  // {"count":2,"items":[\n{"name":"CAR"}\n]}\n
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "objfile/output.hpp"

namespace objfile {

class JsonStream {
public:
    using Value = nlohmann::ordered_json;  // members keep the order they were added in
    // Where the elements of an array go: each on a line of its own (for long
    // arrays that a reader takes line by line), or on the array's line.
    enum class Layout { element_lines, inline_elements };

    explicit JsonStream(OutBuffer& out) : out_(out) {}

    // An object or an array as the document, or as an element of the open
    // array.
    void begin_object();
    void begin_array(Layout layout = Layout::element_lines);
    // An object or an array as member `key` of the open object.
    void begin_object(std::string_view key);
    void begin_array(std::string_view key, Layout layout = Layout::element_lines);

    void member(std::string_view key, const Value& value);
    void member_int(std::string_view key, std::int64_t value);
    void element(const Value& value);
    void element_int(std::int64_t value);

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
        bool lines;
        bool empty = true;
    };

    void begin(bool array, bool lines);
    void before_member(std::string_view key);
    void before_element();
    void put_int(std::int64_t value);

    OutBuffer& out_;
    std::vector<Container> open_;
};

}  // namespace objfile
