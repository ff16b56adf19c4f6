// A JSON document written piece by piece: its exact text, and a document
// closed early that is still one valid value.
#include "objfile/json_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using objfile::JsonStream;

// The order of the members matters: out refers to sink and doc to out, so each must be built after
// the one it writes to. text() flushes first, since what is still in the buffer has not reached
// the sink.
struct Written {
    objfile::StringSink sink;
    objfile::OutBuffer out{sink, "Couldn't write\n"};
    JsonStream doc{out};
    std::string text() {
        out.flush();
        return sink.text;
    }
};

TEST(JsonStream, MembersElementsAndLayouts) {
    Written w;
    w.doc.begin_object();
    w.doc.member_int("min", std::numeric_limits<std::int64_t>::min());
    w.doc.member_int("max", std::numeric_limits<std::int64_t>::max());
    w.doc.member("name", "a\"b\\c\x01\x7F\u00e4");
    // Inline elements are parted by a comma alone, while the default layout puts each on a line of
    // its own. An empty array is [] in both.
    w.doc.begin_array("empty", JsonStream::Layout::inline_elements);
    w.doc.end();
    w.doc.begin_object("inner");
    w.doc.end();
    w.doc.begin_array("lines");
    w.doc.element_int(-1);
    w.doc.begin_object();
    w.doc.begin_array("pair", JsonStream::Layout::inline_elements);
    w.doc.element_int(1);
    w.doc.element(JsonStream::Value::array({2, 3}));
    w.doc.end();
    w.doc.end();
    w.doc.end();
    w.doc.begin_array("no lines");
    w.doc.end();
    w.doc.member("key \"quoted\"\n", nullptr);
    EXPECT_EQ(w.doc.depth(), 1u);
    w.doc.end();
    EXPECT_EQ(w.doc.depth(), 0u);
    EXPECT_EQ(w.text(),
              R"({"min":-9223372036854775808,"max":9223372036854775807,"name":"a\"b\\c\u0001\u007f)"
              "\u00e4"
              R"(","empty":[],"inner":{},"lines":[)"
              "\n-1,\n"
              R"({"pair":[1,[2,3]]})"
              "\n],"
              R"("no lines":[],"key \"quoted\"\n":null})"
              "\n");
}

// Every control character is escaped, DEL and U+0080..U+009F too, in
// values, keys and elements alike, so that a document cannot drive the
// terminal it is shown on; the characters around them stay as they are.
TEST(JsonStream, EscapesEveryControlCharacter) {
    Written w;
    w.doc.begin_object();
    // In UTF-8, U+00C2 is C3 82 and U+0100 is C4 80: their second bytes lie in 80..9F, yet they
    // are no control characters. Only C2 followed by such a byte is one, so a test of single bytes
    // would fail here.
    w.doc.member("\x7F key \u0085", "\x1B[2J \u0080\u009F\u00A0\u00C2\u0100 \x7F\x7F");
    w.doc.begin_array("list", JsonStream::Layout::inline_elements);
    w.doc.element("\u009B");
    // The first string is C3 82 C2 80, a plain character right before a control character; only
    // the second is escaped.
    w.doc.element(JsonStream::Value::array({"\u00c2\u0080", "\u00c2"}));
    w.doc.end();
    w.doc.end();
    EXPECT_EQ(w.text(), R"({"\u007f key \u0085":"\u001b[2J \u0080\u009f)"
                        "\u00A0\u00C2\u0100"
                        R"( \u007f\u007f","list":[)"
                        R"("\u009b",[")"
                        "\u00c2"
                        R"(\u0080",")"
                        "\u00c2"
                        R"("]]})"
                        "\n");
}

TEST(JsonStream, FinishClosesWhateverIsOpen) {
    Written w;
    w.doc.begin_object();
    w.doc.begin_array("records");
    w.doc.begin_object();
    w.doc.member_int("offset", 60);
    w.doc.begin_array("values", JsonStream::Layout::inline_elements);
    w.doc.element_int(7);
    // Open are the outer object, records, the object in it and values; finish() has to close them
    // from the innermost out.
    EXPECT_EQ(w.doc.depth(), 4u);
    w.doc.finish();
    EXPECT_EQ(w.doc.depth(), 0u);
    std::string text = w.text();
    EXPECT_EQ(text, "{\"records\":[\n{\"offset\":60,\"values\":[7]}\n]}\n");
    EXPECT_EQ(nlohmann::json::parse(text)["records"][0]["values"][0], 7);
}

TEST(JsonStream, TopLevelArray) {
    Written w;
    w.doc.begin_array();
    // The keys come out in the order given, object before h, not sorted.
    w.doc.element({{"object", "TREE"}, {"h", 90}});
    w.doc.element({{"object", "HOUSE"}, {"h", 0}});
    w.doc.finish();
    EXPECT_EQ(w.text(), "[\n{\"object\":\"TREE\",\"h\":90},\n{\"object\":\"HOUSE\",\"h\":0}\n]\n");
}

}  // namespace
