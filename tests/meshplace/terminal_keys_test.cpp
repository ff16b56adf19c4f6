// The terminal backend's reading of what follows an Escape, run on every
// platform: each case feeds the characters after the Escape and says how far
// they belong to one sequence and which key it is.
#include "meshplace/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace meshplace;

namespace {

constexpr std::uint16_t scan(int code) { return static_cast<std::uint16_t>(code << 8); }
constexpr std::uint16_t home = scan(71), end = scan(79), insert = scan(82), del = scan(83);
constexpr std::uint16_t page_up = scan(73), page_down = scan(81);
constexpr std::uint16_t up = scan(72), down = scan(80), left = scan(75), right = scan(77);

using Step = KeySequence::Step;

// The characters as ASCII, others as their decimal code in <>, for messages.
std::string text(const std::u32string& characters) {
    std::string shown;
    for (char32_t ch : characters) {
        if (ch >= 0x20 && ch < 0x7F) {
            shown += static_cast<char>(ch);
        } else {
            shown += '<';
            shown += std::to_string(static_cast<unsigned>(ch));
            shown += '>';
        }
    }
    return shown;
}

// Feeds `after_escape` and gives the step of its last character; every
// character before it must have asked for more.
Step feed_all(KeySequence& sequence, const std::u32string& after_escape) {
    Step step = Step::more;
    for (std::size_t i = 0; i < after_escape.size(); ++i) {
        step = sequence.feed(after_escape[i]);
        if (i + 1 < after_escape.size()) {
            EXPECT_EQ(step, Step::more) << "character " << i;
        }
    }
    return step;
}

TEST(TerminalKeys, CommonEncodingsOfTheEditorsKeys) {
    struct Case { std::u32string after_escape; std::uint16_t key; };
    const Case cases[] = {
        {U"[1~", home},      {U"[7~", home},     {U"[H", home},   {U"OH", home},
        {U"[4~", end},       {U"[8~", end},      {U"[F", end},    {U"OF", end},
        {U"[2~", insert},    {U"[3~", del},      {U"[5~", page_up}, {U"[6~", page_down},
        {U"[A", up},         {U"[B", down},      {U"[C", right},  {U"[D", left},
        {U"OA", up},         {U"OB", down},      {U"OC", right},  {U"OD", left},
    };
    for (const Case& c : cases) {
        KeySequence sequence;
        EXPECT_EQ(feed_all(sequence, c.after_escape), Step::done) << text(c.after_escape);
        EXPECT_EQ(sequence.key(), c.key) << text(c.after_escape);
    }
}

// Function keys, modified keys, keypad keys and sequences of no key at all:
// each is read to its final byte and is one key without a code.
TEST(TerminalKeys, OtherCompleteSequencesAreOneUnknownKey) {
    const std::u32string cases[] = {
        U"[15~", U"[1;5D", U"[3;2~", U"[1;2H", U"[99~", U"[~",     U"OP",     U"O2P",   U"OM",
        U"Op",   U"[Z",    U"[L",    U"[[A",   U"[?1;2c", U"[ q", U"[1 q",   U"[200~", U"O5A",
        U"[0~",  U"[11~",  U"[01~",
        U"[1234567890123456789012345~",  // longer than any key of ours
    };
    for (const std::u32string& c : cases) {
        KeySequence sequence;
        EXPECT_EQ(feed_all(sequence, c), Step::done) << text(c);
        EXPECT_EQ(sequence.key(), unknown_key) << text(c);
    }
}

// A character that cannot come next ends the sequence: the characters before
// it are one unknown key and it is read as a key of its own. After anything
// but [ or O the Escape was a key of its own.
TEST(TerminalKeys, WhatDoesNotBelongToASequence) {
    struct Case { std::u32string after_escape; Step last; };
    const Case cases[] = {
        {U"x", Step::not_a_sequence},   {U"\x1b", Step::not_a_sequence}, {U"1", Step::not_a_sequence},
        {U"\r", Step::not_a_sequence},  {U"\u00e4", Step::not_a_sequence},
        {U"[1\r", Step::broken},        {U"[1\x1b", Step::broken},       {U"[\u00e4", Step::broken},
        {U"[ 1", Step::broken},         {U"O ", Step::broken},           {U"O\x7f", Step::broken},
        {U"[[1", Step::broken},         {U"O\r", Step::broken},
    };
    for (const Case& c : cases) {
        KeySequence sequence;
        EXPECT_EQ(feed_all(sequence, c.after_escape), c.last) << text(c.after_escape);
        EXPECT_EQ(sequence.key(), unknown_key);
    }
}

// Nothing more came in time: an Escape alone is Escape, a sequence begun and
// not ended is one unknown key.
TEST(TerminalKeys, InterruptedBeforeTheEnd) {
    KeySequence alone;
    EXPECT_EQ(alone.interrupt(), Step::not_a_sequence);
    for (const std::u32string& begun : {std::u32string(U"["), std::u32string(U"[1"), std::u32string(U"O"),
                                        std::u32string(U"[1;"), std::u32string(U"[[")}) {
        KeySequence sequence;
        EXPECT_EQ(feed_all(sequence, begun), Step::more);
        EXPECT_EQ(sequence.interrupt(), Step::broken);
        EXPECT_EQ(sequence.key(), unknown_key);
    }
}

}  // namespace
