/*
 * Feeds scripted keys to getxyinpstr and compares the returned text, the field's cells and the
 * cursor with what is expected. FieldRun puts a kit on a ScriptedBackend, which keeps a copy of
 * the console at each wait for a key: index 0 is the field as first drawn, index i the state after
 * i keys. A script therefore has to finish with a key that ends the field, such as Enter, or the
 * run stops with the end-of-input failure.
 */
#include "meshplace/field.hpp"

#include <gtest/gtest.h>

#include <climits>

#include "kit_scripted_backend.hpp"

using meshplace::Console;
using meshplace::Kit;
using namespace kittest;

namespace {

// Screen coordinates count from 1. Twelve cells from column 35 reach column 46, so column + width
// is the first cell past the field.
constexpr int column = 35;
constexpr int row = 3;
constexpr int width = 12;
// Nine blanks and three digits fill all 12 cells, so End puts the cursor past the last cell, where
// typing is dropped.
const std::string old_value = "         100";

struct FieldRun {
    // The defaults switch on digits-only input and clearing by the first key; tests that type
    // letters or start from an existing text pass 0, 0.
    explicit FieldRun(std::string keys, int nur_zahlen = 1, int clr_inp = 1) : backend(std::move(keys)) {
        kit.initscrmode();
        kit.sv_cursor();
        kit.NUR_ZAHLEN = nur_zahlen;
        kit.CLR_INP = clr_inp;
    }
    // The text is taken by value and edited in place, so a shared constant such as old_value stays
    // as it was.
    std::string edit(std::string text, int anzahl = width) {
        meshplace::getxyinpstr(kit, column, row, anzahl, text);
        return text;
    }
    // The field's cells on the screen now, or as shown at the i-th wait for a key.
    std::string cells() const { return kit.console().text(row, column, column + width - 1); }
    // at() throws when there were fewer waits than the test expects, so a field that ends early
    // fails the test instead of reading past the vector.
    std::string cells_at_key(std::size_t i) const { return backend.shown.at(i).text(row, column, column + width - 1); }
    // The cursor's cell in the field at the i-th wait for a key.
    int cursor_cell_at_key(std::size_t i) const { return backend.shown.at(i).cursor_column() - column; }

    // Members are built in the order of declaration, and kit is built from backend and out, so
    // both must stand above it.
    ScriptedBackend backend;
    objfile::StringSink out;
    Kit kit{backend, out};
};

// Keys are joined as std::string because special keys begin with a 0 byte, which would end a C
// string.
std::string repeat(const std::string& key, int n) {
    std::string keys;
    for (int i = 0; i < n; ++i) keys += key;
    return keys;
}

}  // namespace

TEST(FieldClearOnFirstKey, FirstDigitClearsTheOldValue) {
    FieldRun run("5" + enter);
    EXPECT_EQ(run.edit(old_value), "5");
    EXPECT_EQ(run.cells_at_key(0), old_value);
    EXPECT_EQ(run.cursor_cell_at_key(0), 0);
    EXPECT_EQ(run.backend.shown.at(0).cursor_row(), row);
    const std::string cleared = "5           ";  // cells 1 to 11 drawn as blanks
    EXPECT_EQ(run.cells_at_key(1), cleared);
    EXPECT_EQ(run.cursor_cell_at_key(1), 1);
    EXPECT_EQ(run.cells(), cleared);
    EXPECT_EQ(run.kit.LAST_KEY, 13);
}

// With clearing on, a first key that is no accepted digit uses up the chance to clear. Delete
// shortens the text to 8 blanks and "100"; the 5 then replaces the first blank, which leaves 11
// characters.
TEST(FieldClearOnFirstKey, OtherFirstKeysKeepTheOldText) {
    struct Case { std::string keys; std::string text; };
    const Case cases[] = {{right + "5" + enter, " 5       100"},
                          {"x7" + enter, "7        100"},           // the letter is refused, then 7 types over
                          {end + "5" + enter, old_value},            // typed past the field's last cell: dropped
                          {del + "5" + enter, "5       100"}};
    for (const auto& c : cases) {
        FieldRun run(c.keys);
        EXPECT_EQ(run.edit(old_value), c.text);
        EXPECT_EQ(run.cells().substr(0, c.text.size()), c.text);
    }
}

// The accepted keys here lie between '+' (43) and '9' (57). '*' (42) and ':' (58) test the codes
// just outside both ends.
TEST(FieldModes, DigitsOnlyTakesSignsSeparatorsAndDigits) {
    FieldRun digits("a+*,:-./09 \x84" + enter, 1, 0);
    EXPECT_EQ(digits.edit(""), "+,-./09");
    FieldRun any("a+ \x84\xE1" "Z" + enter, 0, 0);
    EXPECT_EQ(any.edit(""), "a+ \x84\xE1Z");
    EXPECT_EQ(any.cells().substr(0, 6), "a+ \x84\xE1Z");
    FieldRun control(std::string("\t\x01\x81") + enter, 0, 0);  // control keys do nothing, 129 (ü) types
    EXPECT_EQ(control.edit(""), "\x81");
}

// In 0x1F the high digit is the caller's background 1 and the low digit is white, 15. The cursor
// is hidden beforehand, so seeing it at the first wait shows that the field turned it on.
TEST(FieldModes, FieldIsDrawnInIoColourOnTheCallersBackgroundWithTheCursorShown) {
    FieldRun run("1" + enter);
    run.kit.console().textbackground(1);
    run.kit.no_cursor();
    run.edit("42");
    EXPECT_TRUE(run.backend.shown.at(0).cursor_visible());
    EXPECT_EQ(run.backend.shown.at(0).cell(column, row).attr, 0x1F);
    EXPECT_EQ(run.kit.console().cell(column + 11, row).attr, 0x1F);
}

// Escape does not bring back the old value: all three keys return the edited "7" and differ only
// in LAST_KEY. Page down is 256 + 81 = 337.
TEST(FieldEnd, EscapeAndPageDownReturnTheEditedText) {
    struct Case { std::string key; int last_key; };
    for (const auto& c : {Case{escape, 27}, Case{page_down, 337}, Case{enter, 13}}) {
        FieldRun run("7" + c.key);
        EXPECT_EQ(run.edit(old_value), "7");
        EXPECT_EQ(run.kit.LAST_KEY, c.last_key);
    }
}

// Typing can leave the cursor on cell 12, but cursor right stops at cell 11. After left has moved
// from 12 to 11, right cannot go back to 12.
TEST(FieldEditing, TypingStopsOneCellPastTheFieldAndCursorRightAtItsLastCell) {
    FieldRun run("abcdefghijklm" + left + right + right + enter, 0, 0);
    EXPECT_EQ(run.edit(""), "abcdefghijkl");
    EXPECT_EQ(run.cursor_cell_at_key(12), 12);  // after the 12th character: one past the field
    EXPECT_EQ(run.cursor_cell_at_key(13), 12);  // the 13th was dropped
    EXPECT_EQ(run.cursor_cell_at_key(14), 11);
    EXPECT_EQ(run.cursor_cell_at_key(15), 11);  // right from the last cell does nothing
    EXPECT_EQ(run.cells(), "abcdefghijkl");
    EXPECT_EQ(run.kit.console().cell(column + 12, row).ch, ' ');  // nothing drawn past the field

    // Cursor right is bounded by the field and not by the text: with three characters it still
    // reaches cell 11.
    FieldRun far(repeat(right, 20) + enter, 0, 0);
    far.edit("abc");
    EXPECT_EQ(far.cursor_cell_at_key(20), 11);
}

// Insert opens a blank at the cursor and pushes the rest right; on a full field at cell 5,
// "fghijk" moves one cell and "l" drops out.
TEST(FieldEditing, InsertDeleteAndBackspaceAtTheEndsOfTheField) {
    const std::string full = "abcdefghijkl";
    struct Case { std::string start; std::string keys; std::string text; int cursor; };
    const Case cases[] = {
        {full, home + repeat(right, 11) + insert, full, 11},      // insert on the last cell: nothing
        {full, home + insert, " abcdefghijk", 0},                   // the last cell's character is lost
        {full, home + repeat(right, 5) + insert, "abcde fghijk", 5},
        {"abcdef", end + del, "abcdef", 6},                         // delete at the end: nothing
        {"abcdef", home + repeat(right, 8) + del, "abcdef", 8},     // and after it
        {"abcdef", home + right + del, "acdef", 1},
        {"abcdef", end + left + del, "abcde", 5},
        {"abcdef", home + backspace, "abcdef", 0},                  // backspace on the first cell: nothing
        {"abcdef", home + right + right + backspace, "acdef", 1},
        {"abcdef", end + backspace, "abcde", 5},
        {full, end + backspace, "abcdefghijk", 11},
    };
    for (const auto& c : cases) {
        FieldRun run(c.keys + enter, 0, 0);
        EXPECT_EQ(run.edit(c.start), c.text) << c.start << " / case text " << c.text;
        // The last wait is the one that Enter answers, so it shows the cursor after all the
        // editing keys of the case.
        EXPECT_EQ(run.cursor_cell_at_key(run.backend.shown.size() - 1), c.cursor) << c.text;
        // Padding to 12 cells proves that cells freed by a deletion are blanked too: "acdef" must
        // be followed by seven blanks.
        EXPECT_EQ(run.cells(), c.text + std::string(width - c.text.size(), ' ')) << c.text;
    }
}

TEST(FieldEditing, BeyondTheEndOfTheText) {
    // Backspace there takes the text's last character, which stays on the screen.
    FieldRun backspace_run(home + repeat(right, 6) + backspace + enter, 0, 0);
    EXPECT_EQ(backspace_run.edit("abc"), "ab");
    EXPECT_EQ(backspace_run.cells().substr(0, 3), "abc");
    EXPECT_EQ(backspace_run.cursor_cell_at_key(8), 5);

    // A character typed after an empty cell is shown but not returned.
    FieldRun typed(repeat(right, 5) + "x" + enter, 0, 0);
    EXPECT_EQ(typed.edit("abc"), "abc");
    EXPECT_EQ(typed.cells().substr(0, 6), "abc  x");

    FieldRun empty(right + backspace + backspace + enter, 0, 0);
    EXPECT_EQ(empty.edit(""), "");
}

// The separators of "12.34.56" are on cells 2 and 5. The second 9 moves the cursor from 1 to 3,
// and the 7 typed on cell 4 moves it to 6; left and right jump the same cells.
TEST(FieldDate, SeparatorCellsAreSkippedAndEditingKeysDoNothing) {
    FieldRun run("99" + left + right + right + "7" + left + right + backspace + insert + del + enter, 1, 0);
    run.kit.DATE = 1;
    EXPECT_EQ(run.edit("12.34.56", 8), "99.37.56");
    const int expected[] = {0, 1, 3, 1, 3, 4, 6, 4, 6, 6, 6, 6};
    // Twelve keys give twelve waits. A different count stops the test here, before the loop
    // compares positions that no longer match their keys.
    ASSERT_EQ(run.backend.shown.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(run.cursor_cell_at_key(i), expected[i]) << i;
    EXPECT_EQ(run.cells().substr(0, 8), "99.37.56");

    FieldRun ends(end + left + home + enter, 0, 0);
    ends.kit.DATE = 1;
    ends.edit("12.34.56", 8);
    EXPECT_EQ(ends.cursor_cell_at_key(1), 8);  // End and Home as without date mode
    EXPECT_EQ(ends.cursor_cell_at_key(2), 7);
    EXPECT_EQ(ends.cursor_cell_at_key(3), 0);
}

// Asks for impossible sizes and positions. A field of 200 cells accepts 79 characters, and a text
// of 120 characters is cut although the field itself has only 5 cells.
TEST(FieldLimits, OversizedFieldsAndTextsStayInsideTheBuffers) {
    FieldRun wide(repeat("x", 100) + enter, 0, 0);
    std::string text;
    meshplace::getxyinpstr(wide.kit, 1, 10, 200, text);
    EXPECT_EQ(text, std::string(79, 'x'));

    FieldRun long_text(end + "y" + backspace + insert + home + del + enter, 0, 0);
    EXPECT_EQ(long_text.edit(std::string(120, 'z'), 5).size(), 77u);

    // Adding a cell number to column INT_MAX would overflow an int. Editing must still work: "42"
    // becomes "11", then "111", and Backspace takes the last digit.
    FieldRun far(repeat("1", 3) + right + backspace + enter, 0, 0);
    std::string value = "42";
    meshplace::getxyinpstr(far.kit, INT_MAX, 3, 79, value);
    EXPECT_EQ(value, "11");

    // With no cells there is nowhere to type, so the old text comes back unchanged.
    FieldRun narrow("ab" + insert + right + enter, 0, 0);
    std::string none = "q";
    meshplace::getxyinpstr(narrow.kit, 35, 3, 0, none);
    EXPECT_EQ(none, "q");
}
