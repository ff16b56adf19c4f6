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

// Stored name bytes on a terminal: exactly the codes 0..31 and 127..159
// show as '?'.
TEST(TerminalText, NameBytesShowTheirControlCodesAsQuestionMarks) {
    std::string all, expected;
    for (int code = 0; code < 256; ++code) {
        all += static_cast<char>(code);
        expected += code < 32 || (code >= 127 && code < 160) ? '?' : static_cast<char>(code);
    }
    EXPECT_EQ(objfile::terminal_safe_bytes(all), expected);
}

// UTF-8 text on a terminal: the C0 and C1 controls and DEL show as '?',
// every other character stays; a byte that begins no whole character is
// taken as a stored byte.
TEST(TerminalText, Utf8TextShowsItsControlCharactersAsQuestionMarks) {
    struct Case { std::string text; std::string shown; };
    const Case cases[] = {
        {"CAR", "CAR"},
        {"\x1B[2J\x07\n\t\x7F", "?[2J????"},
        {"\u0080\u0085\u009F", "???"},                          // the C1 controls
        {"\u00A0\u00E4\u2026\u2550\U0001F600", "\u00A0\u00E4\u2026\u2550\U0001F600"},
        {"\x9B" "a\x85", "?a?"},                                   // stray bytes of the C1 range
        {"\xE4\xFF", "\xE4\xFF"},                                 // stray bytes beyond it
        {"\xC2", "\xC2"},                                           // a character cut short
        {"\xE2\x80", "\xE2?"},
        {"\xC0\x9B", "\xC0?"},                                     // overlong: no character
        {"\xED\xA0\x80", "\xED\xA0?"},                           // a surrogate: no character
        {"\xF4\x90\x80\x80", "\xF4???"},                        // beyond U+10FFFF
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(objfile::terminal_safe_utf8(c.text), c.shown) << c.shown;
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
