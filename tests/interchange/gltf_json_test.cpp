// The JSON writer's strings: every character that JSON escapes is escaped,
// the text between such characters comes through as it is.
#include <gtest/gtest.h>

#include <string>

#include "interchange/gltf_json.hpp"
#include "objfile/output.hpp"

namespace {

std::string json_string(std::string_view text) {
    objfile::StringSink sink;
    {
        objfile::OutBuffer out(sink, "write failed");
        interchange::JsonWriter json(out);
        json.string(text);
        out.flush();
    }
    return sink.text;
}

TEST(JsonWriterStrings, EscapesQuotesBackslashesAndControlCodes) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"", R"("")"},
        {"colour_12", R"("colour_12")"},
        {"a\"b", R"("a\"b")"},
        {"\\", R"("\\")"},
        {"\"\"", R"("\"\"")"},
        {std::string("\x01tree\n", 6), R"("\u0001tree\u000a")"},
        {std::string("x\0y", 3), R"("x\u0000y")"},
        {"\x1f\x20", R"("\u001f ")"},
        {"H\xc3\xa4us\xe2\x95\x94", "\"H\xc3\xa4us\xe2\x95\x94\""},  // UTF-8 as it is
        {"end\\", R"("end\\")"},
        // Beyond the short texts that go out in one piece, and at their end.
        {std::string(62, 'k'), '"' + std::string(62, 'k') + '"'},
        {std::string(63, 'k'), '"' + std::string(63, 'k') + '"'},
        {std::string(61, 'k') + "\"", '"' + std::string(61, 'k') + "\\\"\""},
        {std::string(200, 'k') + "\n", '"' + std::string(200, 'k') + "\\u000a\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

}  // namespace
