// The Windows console backend's reading of key events and its colours, run
// on every platform.
#include "meshplace/console_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace meshplace;
namespace vk = meshplace::virtual_keys;

namespace {

// Puts the scan code in the high byte and leaves the low byte zero: scan(71) is 0x4700. A key that
// has a character is expected as that character alone, below 0x100, so the two kinds cannot
// collide.
constexpr std::uint16_t scan(int code) { return static_cast<std::uint16_t>(code << 8); }

TEST(ConsoleKeys, VirtualKeysAsThePcKeyboardReportsThem) {
    struct Case { std::uint16_t vk; char32_t typed; bool shift; std::optional<std::uint16_t> key; };
    // F1 to F10 run on from 59, so f1 + 9 gives 68, but F11 jumps to 133; one offset for the whole
    // row of function keys would fail here. Tab arrives with the same character either way, and
    // Shift alone decides between scan(15) and 9.
    const Case cases[] = {
        {vk::home, 0, false, scan(71)},        {vk::end, 0, false, scan(79)},
        {vk::left, 0, false, scan(75)},        {vk::right, 0, false, scan(77)},
        {vk::up, 0, false, scan(72)},          {vk::down, 0, false, scan(80)},
        {vk::prior, 0, false, scan(73)},       {vk::next, 0, false, scan(81)},
        {vk::insert, 0, false, scan(82)},      {vk::del, 0, false, scan(83)},
        {vk::clear, 0, false, scan(76)},       {vk::f1, 0, false, scan(59)},
        {vk::f1 + 9, 0, false, scan(68)},      {vk::f1 + 10, 0, false, scan(133)},
        {vk::f12, 0, false, scan(134)},        {vk::tab, U'\t', true, scan(15)},
        {vk::tab, U'\t', false, 9},            {vk::back, 8, false, 8},
        {vk::enter, U'\r', false, 13},         {vk::escape, 0, false, 27},  // Escape comes without a character
        {0x41, U'a', false, 'a'},              {0x35, U'5', false, '5'},
        {0xBE, U'.', false, '.'},              {0, U'\u00e4', false, 0x84},  // typed through a dead key: no key code
        {0, U'\u00df', false, 0xE1},           {0x10, 0, true, std::nullopt},  // Shift alone
        {0, U'\u20ac', false, std::nullopt},   // not in code page 437
    };
    for (const Case& c : cases)
        EXPECT_EQ(console_key(c.vk, c.typed, c.shift), c.key) << std::hex << c.vk << " " << static_cast<int>(c.typed);
}

TEST(ConsoleKeys, EscapeSequencesForHomeAndEnd) {
    struct Case { std::u32string after_escape; std::vector<EscapeSequence::Step> steps; std::uint16_t key; };
    using S = EscapeSequence::Step;
    // The bracket alone settles nothing, so "[A" is turned down at its second character and "x" at
    // its first.
    const Case cases[] = {
        {U"[H", {S::more, S::done}, scan(71)},
        {U"[F", {S::more, S::done}, scan(79)},
        {U"[A", {S::more, S::not_a_sequence}, 0},
        {U"x", {S::not_a_sequence}, 0},
    };
    for (const Case& c : cases) {
        // A new sequence for each case, so that a half-read one cannot affect the next.
        EscapeSequence sequence;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(sequence.feed(c.after_escape[i]), c.steps[i]) << i;
        // The key is compared only after a finished sequence; the 0 in the other rows is a filler.
        if (c.steps.back() == S::done) {
            EXPECT_EQ(sequence.key(), c.key);
        }
    }
}

TEST(ConsoleKeys, AttributesMapOneToOneWithoutBlink) {
    EXPECT_EQ(console_attribute(0x07), 0x07);  // light grey on black
    EXPECT_EQ(console_attribute(0x1F), 0x1F);  // white on blue
    EXPECT_EQ(console_attribute(0x4B), 0x4B);  // light cyan on red
    EXPECT_EQ(console_attribute(0x8E), 0x0E);  // blinking yellow: yellow, the background stays black
    // Bit 7 is dropped and the other seven are kept: 0xF0 & 0x7F is 0x70.
    EXPECT_EQ(console_attribute(0xF0), 0x70);
}

}  // namespace
