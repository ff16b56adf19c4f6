// The PC colour text console the screen kit draws on, as plain data: 80 x 25
// cells of a code page 437 character and an attribute, an output window, a
// cursor, the current attribute and the cursor shape word. A backend shows it
// on a terminal; tests look at it directly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace meshplace {

// Attribute byte: foreground in bits 0-3, background in bits 4-6, blink in bit 7.
struct Cell {
    unsigned char ch = ' ';
    unsigned char attr = 0x07;
};

// A rectangle of whole cells in 1-based screen columns and rows.
struct Rect {
    int left = 1;
    int top = 1;
    int right = 80;
    int bottom = 25;
};

class Console {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    static constexpr int C80 = 3;  // the colour text mode of 80 x 25
    static constexpr std::uint16_t default_cursor_shape = 0x0607;
    static constexpr std::uint16_t hidden_cursor_bit = 0x2000;

    // Selects the colour text mode; the screen is blanked only when the
    // console was not in it yet. The window becomes the whole screen. The
    // console has no other mode: any other `mode` is ignored.
    void textmode(int mode);
    // Sets the window (screen coordinates) and puts the cursor in its
    // top-left cell; an invalid rectangle is ignored.
    void window(int left, int top, int right, int bottom);
    // Blanks the window in the current attribute; cursor to its top-left cell.
    void clrscr();
    // Moves the cursor to a window-relative cell; outside the window ignored.
    void gotoxy(int column, int row);
    // Writes 8-bit characters at the cursor, one cell each, wrapping after
    // the window's last column and scrolling the window below its last row.
    // A line feed moves one row down in the same column, a carriage return
    // to the window's first column, a backspace one column left; a bell
    // writes nothing.
    void cprintf(std::string_view text);
    void textcolor(int color);       // bits 0-3 and blink bit 7; background kept
    void textbackground(int color);  // low three bits; text colour and blink kept

    std::uint16_t cursor_shape() const { return cursor_shape_; }
    void set_cursor_shape(std::uint16_t shape) { cursor_shape_ = shape; }
    bool cursor_visible() const { return (cursor_shape_ & hidden_cursor_bit) == 0; }

    // 1-based screen coordinates.
    const Cell& cell(int column, int row) const { return cells_[index(column, row)]; }
    // The characters of screen row `row`, columns `from` to `to`.
    std::string text(int row, int from = 1, int to = columns) const;
    int cursor_column() const { return cursor_column_; }  // screen column
    int cursor_row() const { return cursor_row_; }        // screen row
    int wherex() const { return cursor_column_ - window_.left + 1; }
    int wherey() const { return cursor_row_ - window_.top + 1; }
    const Rect& current_window() const { return window_; }
    unsigned char attribute() const { return attribute_; }

private:
    static std::size_t index(int column, int row) {
        return static_cast<std::size_t>((row - 1) * columns + (column - 1));
    }
    void put_cell(unsigned char ch);
    void line_feed();
    void scroll_window_up();
    void blank_row(int row);

    std::array<Cell, columns * rows> cells_{};
    Rect window_{};
    int cursor_column_ = 1;
    int cursor_row_ = 1;
    unsigned char attribute_ = 0x07;
    std::uint16_t cursor_shape_ = default_cursor_shape;
    bool in_text_mode_ = false;
};

}  // namespace meshplace
