/*
 * Tests the kit's own layer over the console: key codes, output at a position, colours, cursor
 * shape, the message box and the ways a program can end. KitRun starts a kit as a program would,
 * with scripted keys and a string in place of standard output. What the user saw is read from the
 * copies the backend keeps at each wait; what is left afterwards is read from the kit's console.
 * The last tests call run_kit directly, to see when the terminal is given back and which status
 * results.
 */
#include "meshplace/kit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kit_scripted_backend.hpp"
#include "objfile/fatal.hpp"

using meshplace::Console;
using meshplace::Kit;

namespace {

// A kit as a program starts it: text mode, cursor shape saved.
struct KitRun {
    // The shape has to be set before sv_cursor, which saves it in OLDCURSOR. The unusual default
    // 0x0B0C makes a restored cursor easy to tell from one that was merely shown.
    explicit KitRun(std::string keys = {}, std::uint16_t cursor_shape = 0x0B0C) : backend(std::move(keys)) {
        kit.console().set_cursor_shape(cursor_shape);
        kit.initscrmode();
        kit.sv_cursor();
    }
    // By default the screen at the first wait, which for a message box is the box with its prompt.
    const Console& screen_at_key(std::size_t i = 0) const { return backend.shown.at(i); }

    // kit is built from backend and out, so they are declared before it.
    kittest::ScriptedBackend backend;
    objfile::StringSink out;
    Kit kit{backend, out};
};

// Fills every row with its own text: "row N" and '#' to the last column.
void fill_rows(Kit& kit) {
    // Rows 1 to 24 get 80 characters. Row 25 gets 79, because a character in its last cell would
    // scroll row 1 away.
    for (int row = 1; row <= 25; ++row) {
        std::string line = "row " + std::to_string(row);
        line += std::string(static_cast<std::size_t>(80 - static_cast<int>(line.size())), '#');
        kit.console().gotoxy(1, row);
        kit.console().cprintf(row == 25 ? line.substr(0, 79) : line);  // no scroll at the end
    }
}

// Captures when a message reaches standard error: after the terminal is given back or before.
struct ErrSink : objfile::Sink {
    // Keeps a reference, so the backend must outlive the sink.
    explicit ErrSink(const kittest::ScriptedBackend& b) : backend(b) {}
    bool write(const char* data, std::size_t n) override {
        text.append(data, n);
        // Set again at each write, so after several writes it tells about the last one.
        restored_before_write = backend.restored > 0;
        return true;
    }
    const kittest::ScriptedBackend& backend;
    std::string text;
    bool restored_before_write = false;
};

constexpr std::string_view abort_line = "Abnormal program termination\n";

}  // namespace

// A special key is a 0 byte and a scan code: ';' is 59, so the code is 256 + 59 = 315. Two 0 bytes
// give 256, which no character can have. Both line ends give 13, and byte 0xFF must give 255, not
// a negative number.
TEST(KitKeys, GetkeyGivesTheCharacterOrTwoHundredFiftySixPlusTheScanCode) {
    struct Case { std::string keys; int code; };
    const Case cases[] = {{"\r", 13}, {"\n", 13}, {"\x1b", 27}, {std::string("\0;", 2), 315},
                          {kittest::page_down, 337}, {"\x84", 132}, {std::string("\0\0", 2), 256},
                          {"\b", 8}, {"\xFF", 255}, {kittest::del, 339}};
    for (const auto& c : cases) {
        KitRun run(c.keys);
        EXPECT_EQ(run.kit.getkey(), c.code) << c.code;
    }
}

// The last case is 132, a printable letter, plus 256: it must be refused, so the code may not be
// cut to one byte before the test.
TEST(KitKeys, PrintableTestTakesAsciiAndTheGermanLetters) {
    struct Case { int zeichen, druckbar; };
    const Case cases[] = {{31, 0},  {32, 1},  {126, 1}, {127, 0}, {128, 0}, {129, 1}, {132, 1}, {142, 1},
                          {148, 1}, {153, 1}, {154, 1}, {224, 0}, {225, 1}, {255, 0}, {327, 0}, {-1, 0},
                          {256 + 132, 0}};
    for (const auto& c : cases) EXPECT_EQ(Kit::ist_druckbar(c.zeichen), c.druckbar) << c.zeichen;
}

// A line feed on the bottom row would scroll the screen, so it is removed, and the caller's string
// is changed with it. "abc" then covers the "row" of "row 25".
TEST(KitOutput, PutxyoutstrOnRow25DropsTheFinalLineFeedFromTheCallersText) {
    KitRun run;
    fill_rows(run.kit);
    std::string text = "abc\n";
    run.kit.putxyoutstr(1, 25, text);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(run.kit.console().text(25, 1, 6), "abc 25");
    EXPECT_EQ(run.kit.console().text(24, 1, 6), "row 24");  // nothing scrolled
    EXPECT_EQ(run.kit.console().cursor_row(), 25);
    EXPECT_EQ(run.kit.console().cursor_column(), 4);

    // An empty text has no last character to look at; the call just moves the cursor.
    std::string empty;
    run.kit.putxyoutstr(10, 25, empty);
    EXPECT_EQ(empty, "");
    EXPECT_EQ(run.kit.console().cursor_column(), 10);
    EXPECT_EQ(run.kit.console().text(25, 1, 6), "abc 25");
}

// On row 24 there is room below, so the line feed is written and stays in the string. In "a\nb" it
// is not the last character: the screen scrolls, "a" moves to row 24 and "b" lands in column 2 of
// row 25.
TEST(KitOutput, PutxyoutstrOnOtherRowsWritesTheLineFeed) {
    KitRun run;
    std::string text = "abc\n";
    run.kit.putxyoutstr(1, 24, text);
    EXPECT_EQ(text, "abc\n");
    EXPECT_EQ(run.kit.console().cursor_row(), 25);
    EXPECT_EQ(run.kit.console().cursor_column(), 4);
    std::string mid = "a\nb";  // only a final line feed on row 25 is dropped
    run.kit.putxyoutstr(1, 25, mid);
    EXPECT_EQ(mid, "a\nb");
    EXPECT_EQ(run.kit.console().text(24, 1, 3), "a  ");
    EXPECT_EQ(run.kit.console().text(25, 1, 3), " b ");
}

// The text is never used as a format. Column 81 is outside the window, so the cursor stays at
// column 12, just behind the seven characters written before, and "here" goes there.
TEST(KitOutput, PercentSignsAreWrittenAsTheyAreAndBadPositionsWriteAtTheCursor) {
    KitRun run;
    run.kit.putxyoutstr(5, 3, "50%d%%s");
    EXPECT_EQ(run.kit.console().text(3, 5, 11), "50%d%%s");
    run.kit.putxyoutstr(81, 7, "here");  // ignored position: written where the cursor is
    EXPECT_EQ(run.kit.console().text(3, 12, 15), "here");
    EXPECT_EQ(run.kit.console().text(7), std::string(80, ' '));
}

// Reverse swaps the two colours, but a background has only three bits. Text colour 10 on
// background 1 is 0x1A; reversed, 10 becomes background 2 and the result is 0x21. Both reverse and
// prgende also open the window to the full screen.
TEST(KitColours, NormalReverseAndProgramEnd) {
    KitRun run;
    EXPECT_EQ(run.kit.console().attribute(), 0x0F);  // white on black
    run.kit.console().window(5, 5, 10, 10);
    run.kit.reverse();
    EXPECT_EQ(run.kit.console().attribute(), 0x70);  // black on light grey: 15 gives background 7
    EXPECT_EQ(run.kit.console().current_window().right, 80);
    run.kit.IO_COLOR = 10;
    run.kit.BACKGROUND_COLOR = 1;
    run.kit.normal();
    EXPECT_EQ(run.kit.console().attribute(), 0x1A);
    run.kit.reverse();
    EXPECT_EQ(run.kit.console().attribute(), 0x21);

    run.kit.no_cursor();
    run.kit.console().window(5, 5, 10, 10);
    run.kit.prgende();
    EXPECT_EQ(run.kit.console().attribute(), 0x07);
    EXPECT_EQ(run.kit.console().current_window().left, 1);
    EXPECT_EQ(run.kit.console().cursor_shape(), 0x0B0C);
}

// Hiding sets the shape to NOCURSOR, and restoring sets it to OLDCURSOR. The changed value 0x2607
// still contains the hiding bit 0x2000.
TEST(KitCursor, SaveHideRestore) {
    KitRun run;
    EXPECT_EQ(run.kit.OLDCURSOR, 0x0B0C);
    run.kit.no_cursor();
    EXPECT_EQ(run.kit.console().cursor_shape(), 0x2000);
    EXPECT_FALSE(run.kit.console().cursor_visible());
    run.kit.NOCURSOR = 0x2607;  // read afresh at each use
    run.kit.no_cursor();
    EXPECT_EQ(run.kit.console().cursor_shape(), 0x2607);
    run.kit.rs_cursor();
    EXPECT_EQ(run.kit.console().cursor_shape(), 0x0B0C);

    // A kit that never saved a shape has 0 in OLDCURSOR, and restoring sets just that.
    kittest::ScriptedBackend backend("");
    objfile::StringSink out;
    Kit fresh(backend, out);
    fresh.rs_cursor();  // before sv_cursor: shape 0
    EXPECT_EQ(fresh.console().cursor_shape(), 0);
}

// The escape sequence goes to the sink given to the kit and bypasses the console, whose colour and
// text stay as they were.
TEST(KitColours, SettextcolorWritesTheAnsiResetToStandardOutputOnly) {
    KitRun run;
    run.kit.putxyoutstr(1, 1, "x");
    run.kit.settextcolor();
    EXPECT_EQ(run.out.text, "\x1b[40;37m\n");
    EXPECT_EQ(run.kit.console().attribute(), 0x0F);
    EXPECT_EQ(run.kit.console().text(1, 1, 2), "x ");
}

// Checks the box at the wait for a key and the screen afterwards. Ten characters start at column
// 34: a bar, 32 blanks, the message in columns 34 to 43, 36 blanks and the other bar make 80.
TEST(KitMessageBox, TenCharacterMessageLayoutAndAfterTheKey) {
    KitRun run("q");
    fill_rows(run.kit);
    run.kit.meldbox("0123456789");
    const Console& box = run.screen_at_key();

    EXPECT_EQ(box.text(13), "row 13" + std::string(74, '#'));
    EXPECT_EQ(box.text(14), "\xC9" + std::string(78, '\xCD') + "\xBB");
    EXPECT_EQ(box.text(15), "\xBA" + std::string(32, ' ') + "0123456789" + std::string(36, ' ') + "\xBA");
    EXPECT_EQ(box.text(16), "\xC8" + std::string(78, '\xCD') + "\xBC");
    // The last two columns of these rows keep the old '#' characters, so only 78 cells are
    // blanked.
    for (int row : {17, 18}) EXPECT_EQ(box.text(row), std::string(78, ' ') + "##") << row;
    EXPECT_EQ(box.text(25, 24, 51), "Press any key to continue...");
    EXPECT_EQ(box.cell(1, 14).attr, 0x14);   // red on blue
    EXPECT_EQ(box.cell(33, 15).attr, 0x14);
    EXPECT_EQ(box.cell(34, 15).attr, 0x0B);  // light cyan on black
    EXPECT_EQ(box.cell(43, 15).attr, 0x0B);
    EXPECT_EQ(box.cell(44, 15).attr, 0x14);
    EXPECT_EQ(box.cell(1, 17).attr, 0x0F);   // text colour as it was, on black
    EXPECT_EQ(box.cell(24, 25).attr, 0x70);  // prompt in reverse colours
    EXPECT_FALSE(box.cursor_visible());

    // The key blanks rows 5 to 25. Rows 1 to 4 lie outside the work area and keep their text, and
    // window, cursor position and cursor shape are put back.
    const Console& after = run.kit.console();
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(after.text(row, 1, 6), "row " + std::to_string(row) + "#");
    for (int row = 5; row <= 25; ++row) EXPECT_EQ(after.text(row), std::string(80, ' ')) << row;
    EXPECT_EQ(after.cell(80, 25).attr, 0x0F);
    EXPECT_EQ(after.current_window().top, 1);
    EXPECT_EQ(after.current_window().bottom, 25);
    EXPECT_EQ(after.cursor_row(), 1);
    EXPECT_EQ(after.cursor_column(), 1);
    EXPECT_EQ(after.cursor_shape(), 0x0B0C);
    EXPECT_EQ(run.kit.LAST_KEY, 'q');
}

// The start columns fit 39 - length / 2 in whole numbers: 75 gives 2, while 76 and 77 give 1, on
// top of the left bar. From 78 on the result is no valid column, and the message appears below the
// frame instead.
TEST(KitMessageBox, LongMessagesStartOnTheBarOrBelowTheFrame) {
    struct Case { std::size_t length; int column, row; };
    const Case cases[] = {{75, 2, 15}, {76, 1, 15}, {77, 1, 15}, {78, 1, 17}, {100, 1, 17}};
    for (const auto& c : cases) {
        KitRun run(kittest::page_down);
        std::string message;
        for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>('a' + i % 26);
        run.kit.meldbox(message);
        const Console& box = run.screen_at_key();
        auto shown = box.text(c.row, c.column, c.column + static_cast<int>(c.length) - 1);
        // A range past column 80 gives a shorter text, so the comparison uses the length that came
        // back. For 100 characters that is the first 80; the other 20 are checked on row 18.
        EXPECT_EQ(shown, message.substr(0, shown.size())) << c.length;
        if (c.row == 17) {
            EXPECT_EQ(box.text(15), "\xBA" + std::string(78, ' ') + "\xBA") << c.length;
            if (c.length > 80) {
                EXPECT_EQ(box.text(18, 1, 20), message.substr(80)) << c.length;
            }
        }
        if (c.column == 2) {
            EXPECT_EQ(box.cell(1, 15).ch, 0xBA);
        }
        EXPECT_EQ(run.kit.LAST_KEY, 337);
    }
}

// Nine full rows of 80 end in the last cell of row 25, which scrolls rows 5 to 25 once. The
// frame's top moves from row 14 to 13, and the freed bottom row takes the prompt.
TEST(KitMessageBox, MessagePastTheBottomScrollsOnlyTheWorkArea) {
    KitRun run("x");
    fill_rows(run.kit);
    run.kit.meldbox(std::string(80 * 9, 'm'));  // rows 17 to 25, then one scroll
    const Console& box = run.screen_at_key();
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(box.text(row, 1, 6), "row " + std::to_string(row) + "#");
    EXPECT_EQ(box.text(13), "\xC9" + std::string(78, '\xCD') + "\xBB");
    EXPECT_EQ(box.text(24), std::string(80, 'm'));
    EXPECT_EQ(box.text(25, 24, 51), "Press any key to continue...");
}

// A key without a character returns its code, 256 + 79 = 335, and leaves screen and cursor alone.
TEST(KitEnd, ReadKeyWithEchoShowsTheCharacterAtTheCursor) {
    KitRun run(std::string("x") + kittest::end + "\r");
    run.kit.console().gotoxy(47, 8);
    EXPECT_EQ(run.kit.read_key_with_echo(), 'x');
    EXPECT_EQ(run.kit.console().text(8, 47, 48), "x ");
    EXPECT_EQ(run.kit.read_key_with_echo(), 335);
    EXPECT_EQ(run.kit.console().cursor_column(), 48);
    EXPECT_EQ(run.kit.read_key_with_echo(), 13);  // a carriage return: back to the first column
    EXPECT_EQ(run.kit.console().text(8, 47, 48), "x ");
}

TEST(KitEnd, NormalEndGivesTheTerminalBackAndStatusZero) {
    kittest::ScriptedBackend backend("");
    objfile::StringSink out;
    Kit kit(backend, out);
    ErrSink err(backend);
    int status = meshplace::run_kit(kit, err, [](Kit& k) { k.initscrmode(); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(backend.restored, 1);
    EXPECT_EQ(err.text, "");
}

// An exception the kit does not know passes through run_kit to the caller. The terminal is given
// back first, and no message is written, since reporting is left to whoever catches it.
TEST(KitEnd, AnUnexpectedFailureStillGivesTheTerminalBack) {
    kittest::ScriptedBackend backend("");
    objfile::StringSink out;
    Kit kit(backend, out);
    ErrSink err(backend);
    auto body = [](Kit&) { throw std::runtime_error("unexpected"); };
    EXPECT_THROW(meshplace::run_kit(kit, err, body), std::runtime_error);
    EXPECT_EQ(backend.restored, 1);
    EXPECT_EQ(err.text, "");
}

// Fails on purpose after changing colours, window and cursor, and expects all of them reset. The
// terminal must be given back before the message is written, or the text would go to a screen that
// is about to vanish. An empty message leaves only the closing line.
TEST(KitEnd, PrgerrorRestoresThenReportsAndEndsWithStatusThree) {
    struct Case { std::string keys; std::string message; std::string err; };
    const Case cases[] = {{"", "Couldn't open 3do file\n", "Couldn't open 3do file\n"},
                          {"", "", ""},
                          {"ab", "(reads keys)", "End of input\n"}};
    for (const auto& c : cases) {
        kittest::ScriptedBackend backend(c.keys);
        objfile::StringSink out;
        Kit kit(backend, out);
        ErrSink err(backend);
        int status = meshplace::run_kit(kit, err, [&](Kit& k) {
            // Set before sv_cursor, so this is the shape that must be back after the failure.
            k.console().set_cursor_shape(0x0607);
            k.initscrmode();
            k.sv_cursor();
            k.no_cursor();
            k.reverse();
            k.console().window(3, 3, 9, 9);
            if (c.keys.empty()) k.prgerror(c.message);
            // prgerror does not return, so only the case with keys gets here. It reads "a" and
            // "b", and the third getkey ends the run.
            for (;;) k.getkey();
        });
        EXPECT_EQ(status, 3);
        EXPECT_EQ(err.text, c.err + std::string(abort_line));
        EXPECT_TRUE(err.restored_before_write);
        // Exactly once: the failure path and the normal end must not both give the terminal back.
        EXPECT_EQ(backend.restored, 1);
        EXPECT_EQ(kit.console().attribute(), 0x07);
        EXPECT_EQ(kit.console().cursor_shape(), 0x0607);
        EXPECT_EQ(kit.console().current_window().left, 1);
    }
}
