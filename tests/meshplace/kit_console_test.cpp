/*
 * Tests the console model by itself, with no kit or backend, and the code page 437 tables. The
 * screen tests write through the window with cprintf and read back with text and cell. Two
 * coordinate systems meet here: gotoxy, wherex and wherey count from the window's corner, while
 * text, cell, cursor_column and cursor_row count from the screen's. Both start at 1.
 */
#include "meshplace/console.hpp"
#include "objfile/cp437.hpp"

#include <gtest/gtest.h>

using meshplace::Console;

namespace {

// Gives an 80 by 25 screen, blank, with the window covering all of it.
Console text_screen() {
    Console console;
    console.textmode(Console::C80);
    return console;
}

}  // namespace

// Setting the mode that is already on keeps the characters and their colours (0x0E is text colour
// 14 on black) but still opens the window to the full screen.
TEST(KitConsole, TextModeBlanksOnlyWhenSwitchingAndResetsWindow) {
    Console console = text_screen();
    console.textcolor(14);
    console.cprintf("kept");
    console.window(10, 10, 20, 12);
    console.textmode(Console::C80);
    EXPECT_EQ(console.text(1, 1, 4), "kept");
    EXPECT_EQ(console.cell(1, 1).attr, 0x0E);
    EXPECT_EQ(console.current_window().left, 1);
    EXPECT_EQ(console.current_window().bottom, 25);
    console.textmode(7);  // no such mode: nothing changes
    EXPECT_EQ(console.text(1, 1, 4), "kept");
}

// A bad position is dropped whole and not moved to the nearest edge: (11, 1) leaves the cursor at
// (3, 2). The far corner (10, 5) is screen column 11 + 10 - 1 = 20 and row 6 + 5 - 1 = 10.
TEST(KitConsole, PositionsOutsideTheWindowAreIgnored) {
    Console console = text_screen();
    console.window(11, 6, 20, 10);  // 10 columns, 5 rows
    console.gotoxy(3, 2);
    const int outside[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-5, 3}, {3, 100}};
    for (const auto& p : outside) {
        console.gotoxy(p[0], p[1]);
        EXPECT_EQ(console.wherex(), 3) << p[0] << "," << p[1];
        EXPECT_EQ(console.wherey(), 2) << p[0] << "," << p[1];
    }
    console.gotoxy(10, 5);
    EXPECT_EQ(console.cursor_column(), 20);
    EXPECT_EQ(console.cursor_row(), 10);
}

TEST(KitConsole, InvalidWindowIsIgnored) {
    Console console = text_screen();
    console.window(2, 3, 40, 20);
    console.gotoxy(5, 5);
    // Four cases go one past each screen edge, and two have their sides swapped.
    const int invalid[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                              {30, 1, 29, 25}, {1, 10, 80, 9}};
    for (const auto& r : invalid) {
        console.window(r[0], r[1], r[2], r[3]);
        EXPECT_EQ(console.current_window().left, 2);
        EXPECT_EQ(console.current_window().bottom, 20);
        EXPECT_EQ(console.wherex(), 5);
    }
    // An accepted window moves the cursor to its top left cell. Before this call it stood on
    // screen column 6, row 7.
    console.window(5, 5, 5, 5);  // a single cell is a valid window
    EXPECT_EQ(console.cursor_column(), 5);
    EXPECT_EQ(console.cursor_row(), 5);
}

// The scroll comes with the write to the window's last cell, not with the next character. Text
// that fills the last row exactly therefore ends up one row higher, with a blank row below it.
TEST(KitConsole, WritesWrapAfterTheLastColumnAndScrollOnlyTheWindow) {
    Console console = text_screen();
    console.cprintf("top");
    console.window(71, 20, 80, 22);  // 10 columns, 3 rows
    console.textbackground(1);
    console.cprintf("0123456789abcdefghij");  // fills two rows, cursor wraps to row 3
    EXPECT_EQ(console.text(20, 71, 80), "0123456789");
    EXPECT_EQ(console.text(21, 71, 80), "abcdefghij");
    EXPECT_EQ(console.wherex(), 1);
    EXPECT_EQ(console.wherey(), 3);
    console.cprintf("ABCDEFGHIJ");  // the last cell of the window: scrolls at once
    EXPECT_EQ(console.text(20, 71, 80), "abcdefghij");
    EXPECT_EQ(console.text(21, 71, 80), "ABCDEFGHIJ");
    EXPECT_EQ(console.text(22, 71, 80), std::string(10, ' '));
    // Background 1 gives the high digit; the low digit is text colour 7, which this test never
    // set.
    EXPECT_EQ(console.cell(71, 22).attr, 0x17);  // the new row in the current attribute
    EXPECT_EQ(console.wherey(), 3);
    EXPECT_EQ(console.text(1, 1, 3), "top");
    EXPECT_EQ(console.text(20, 61, 70), std::string(10, ' '));  // beside the window: untouched
}

// A line feed only moves down: "ab" ends before column 7, so "cd" starts at column 7 of the next
// row. On the bottom row the text scrolls up and the cursor stays at column 9.
TEST(KitConsole, LineFeedKeepsTheColumnAndScrollsBelowTheLastRow) {
    Console console = text_screen();
    console.gotoxy(5, 24);
    console.cprintf("ab\ncd");
    EXPECT_EQ(console.text(24, 5, 6), "ab");
    EXPECT_EQ(console.text(25, 7, 8), "cd");
    console.cprintf("\n");
    EXPECT_EQ(console.text(23, 5, 6), "ab");
    EXPECT_EQ(console.text(24, 7, 8), "cd");
    EXPECT_EQ(console.cursor_column(), 9);
    EXPECT_EQ(console.cursor_row(), 25);
}

TEST(KitConsole, CarriageReturnBackspaceAndBellMoveOrDoNothing) {
    Console console = text_screen();
    console.gotoxy(3, 2);
    // The carriage return goes to column 1, where X is written. The first backspace returns to X
    // without erasing it, the second has nowhere to go, and Y replaces X.
    console.cprintf("abc\rX\b\bY\a");
    EXPECT_EQ(console.text(2, 1, 6), "Y abc ");
    EXPECT_EQ(console.wherex(), 2);
}

TEST(KitConsole, ClrscrBlanksTheWindowInTheCurrentAttribute) {
    Console console = text_screen();
    for (int row = 1; row <= 25; ++row) {
        console.gotoxy(1, row);
        // One character short of the full row, since filling the last cell of row 25 would scroll
        // the screen.
        console.cprintf(std::string(79, '#'));
    }
    console.window(1, 5, 80, 25);
    console.textbackground(4);
    console.clrscr();
    EXPECT_EQ(console.text(4, 1, 79), std::string(79, '#'));
    for (int row = 5; row <= 25; ++row) EXPECT_EQ(console.text(row), std::string(80, ' '));
    EXPECT_EQ(console.cell(80, 25).attr, 0x47);
    EXPECT_EQ(console.cursor_row(), 5);
    EXPECT_EQ(console.cursor_column(), 1);
}

// The text colour keeps bits 0x8F, blink included, and the background keeps three bits. So 0x8B on
// 15 gives 0x8B + 0x70 = 0xFB, and 0x1E on 9 gives 0x0E + 0x10 = 0x1E.
TEST(KitConsole, ColoursSetTheirOwnBitsOnly) {
    struct Case { int fg, bg; unsigned char attr; };
    const Case cases[] = {{15, 0, 0x0F}, {0, 7, 0x70}, {4, 1, 0x14}, {0x8B, 15, 0xFB},
                          {0x1E, 9, 0x1E}, {-1, -1, 0xFF}};
    for (const auto& c : cases) {
        Console console = text_screen();
        console.textcolor(c.fg);
        console.textbackground(c.bg);
        EXPECT_EQ(console.attribute(), c.attr) << c.fg << " on " << c.bg;
    }
    Console console = text_screen();
    console.textcolor(0x8C);
    console.textbackground(2);
    console.textcolor(3);  // blink goes with the text colour, background stays
    EXPECT_EQ(console.attribute(), 0x23);
}

// The test is on one bit of the word, so an ordinary shape such as 0x0D0E, which lacks it, shows
// the cursor again.
TEST(KitConsole, CursorShapeWordHidesTheCursorWithBit0x2000) {
    Console console;
    EXPECT_TRUE(console.cursor_visible());
    console.set_cursor_shape(0x2000);
    EXPECT_FALSE(console.cursor_visible());
    console.set_cursor_shape(0x0D0E);
    EXPECT_TRUE(console.cursor_visible());
    EXPECT_EQ(console.cursor_shape(), 0x0D0E);
}

TEST(KitCodePage, GlyphsOfTheBoxAndTheGermanLettersAndTheirWayBack) {
    struct Case { unsigned char code; char32_t glyph; };
    const Case cases[] = {{0xC9, U'╔'}, {0xCD, U'═'}, {0xBB, U'╗'}, {0xBA, U'║'}, {0xC8, U'╚'}, {0xBC, U'╝'},
                          {0x84, U'ä'}, {0x94, U'ö'}, {0x81, U'ü'}, {0x8E, U'Ä'}, {0x99, U'Ö'}, {0x9A, U'Ü'},
                          {0xE1, U'ß'}, {'A', U'A'}, {0x00, U' '}, {0x01, U'☺'}, {0x7F, U'⌂'}, {0xFF, U'\u00A0'}};
    for (const auto& c : cases) EXPECT_EQ(objfile::cp437_to_unicode(c.code), c.glyph) << int{c.code};
    // The way back is checked in full for the upper half only. Low codes do not all return: 0x01
    // is shown as a symbol that maps to no code.
    for (unsigned code = 128; code < 256; ++code) {
        auto back = objfile::unicode_to_cp437(objfile::cp437_to_unicode(static_cast<unsigned char>(code)));
        EXPECT_EQ(back, std::optional<unsigned char>(static_cast<unsigned char>(code))) << code;
    }
    EXPECT_EQ(objfile::unicode_to_cp437(U'~'), std::optional<unsigned char>('~'));
    EXPECT_EQ(objfile::unicode_to_cp437(U'€'), std::nullopt);  // not in the code page: not typed
    EXPECT_EQ(objfile::unicode_to_cp437(U'☺'), std::nullopt);  // a control code's symbol is not a character
}
