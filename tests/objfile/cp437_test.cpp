// Names stored in code page 437 as UTF-8 text.
#include "support/platform.hpp"
#include "objfile/cp437.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Cp437Text, EachCodeAsItsCharacter) {
    struct Case { std::string bytes; std::string text; };
    const Case cases[] = {
        {"CAR", "CAR"},
        {"\x01\x1F\x7F", "\x01\x1F\x7F"},  // control codes stay control codes
        {"\x84\x94\x81\xE1", "äöüß"},       // two bytes of UTF-8 each
        {"\xC9\xCD\xBB", "╔═╗"},            // three bytes each
        {"\x9E", "₧"},
        {"\xFF", "\u00A0"},                 // the no-break space
        {"A\xB0", "A░"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(objfile::cp437_to_utf8(c.bytes), c.text) << c.text;
}

TEST(Cp437Text, AllCodesDecodeAsPythonsCodePageDoes) {
    SKIP_ON_WINDOWS("no Python to judge; the native build's run of this test compares the same table");
    // Scripts read the text back with Python's cp437 codec; it is the judge.
    std::string all;
    for (int code = 0; code < 256; ++code) all += static_cast<char>(code);
    std::FILE* python = popen("python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)).decode(\"cp437\").encode())'", "r");
    ASSERT_NE(python, nullptr);
    std::string expected;
    char block[1024];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, python)) > 0;) expected.append(block, n);
    ASSERT_EQ(pclose(python), 0);
    EXPECT_EQ(objfile::cp437_to_utf8(all), expected);
}

}  // namespace
