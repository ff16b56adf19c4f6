/*
 * Holds the screen as an array of cells and changes it through a cursor kept in screen
 * coordinates. Text passes through cprintf byte by byte: control codes move the cursor, other
 * bytes are stored with the current attribute, and running over the window's edge wraps or scrolls
 * inside that window. Colour changes affect only cells written or blanked later.
 */
#include "meshplace/console.hpp"

#include <algorithm>

namespace meshplace {

namespace {

constexpr unsigned char blank = ' ';
constexpr unsigned char bell = 7;
constexpr unsigned char backspace = 8;
constexpr unsigned char line_feed_char = 10;
constexpr unsigned char carriage_return = 13;
constexpr unsigned char default_attribute = 0x07;

}  // namespace

void Console::textmode(int mode) {
    if (mode != C80) return;
    if (!in_text_mode_) {
        cells_.fill(Cell{blank, default_attribute});
        cursor_column_ = 1;
        cursor_row_ = 1;
        in_text_mode_ = true;
    }
    // A repeated call resets the window but leaves the cursor on its screen cell, so wherex() and
    // wherey() may change.
    window_ = Rect{};
}

void Console::window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) return;
    window_ = Rect{left, top, right, bottom};
    cursor_column_ = left;
    cursor_row_ = top;
}

void Console::clrscr() {
    for (int row = window_.top; row <= window_.bottom; ++row) blank_row(row);
    cursor_column_ = window_.left;
    cursor_row_ = window_.top;
}

void Console::gotoxy(int column, int row) {
    int width = window_.right - window_.left + 1;
    int height = window_.bottom - window_.top + 1;
    if (column < 1 || column > width || row < 1 || row > height) return;
    cursor_column_ = window_.left + column - 1;
    cursor_row_ = window_.top + row - 1;
}

void Console::cprintf(std::string_view text) {
    for (char c : text) {
        auto ch = static_cast<unsigned char>(c);
        switch (ch) {
        case line_feed_char: line_feed(); break;
        case carriage_return: cursor_column_ = window_.left; break;
        case backspace:
            if (cursor_column_ > window_.left) --cursor_column_;
            break;
        case bell: break;
        default: put_cell(ch); break;
        }
    }
}

void Console::textcolor(int color) {
    // Bits 4-6 survive from the old attribute: 0x17 with colour 14 becomes 0x1E.
    attribute_ = static_cast<unsigned char>((attribute_ & 0x70) | (color & 0x8F));
}

void Console::textbackground(int color) {
    // The mask keeps the shifted colour out of the blink bit: on 0x1E, colour 12 counts as 4 and
    // gives 0x4E.
    attribute_ = static_cast<unsigned char>((attribute_ & 0x8F) | ((color & 0x07) << 4));
}

std::string Console::text(int row, int from, int to) const {
    std::string line;
    for (int column = std::max(from, 1); column <= std::min(to, columns); ++column) {
        line += static_cast<char>(cell(column, row).ch);
    }
    return line;
}

void Console::put_cell(unsigned char ch) {
    cells_[index(cursor_column_, cursor_row_)] = Cell{ch, attribute_};
    // Wraps as soon as the last column is filled, so writing the window's bottom-right cell
    // scrolls at once.
    if (++cursor_column_ > window_.right) {
        cursor_column_ = window_.left;
        line_feed();
    }
}

void Console::line_feed() {
    if (cursor_row_ < window_.bottom) {
        ++cursor_row_;
    } else {
        scroll_window_up();
    }
}

void Console::scroll_window_up() {
    // Top row first, so that each row is copied before it is overwritten; bottom first would
    // repeat the last row throughout.
    for (int row = window_.top; row < window_.bottom; ++row) {
        auto from = cells_.begin() + static_cast<std::ptrdiff_t>(index(window_.left, row + 1));
        auto to = cells_.begin() + static_cast<std::ptrdiff_t>(index(window_.left, row));
        std::copy(from, from + (window_.right - window_.left + 1), to);
    }
    blank_row(window_.bottom);
}

void Console::blank_row(int row) {
    for (int column = window_.left; column <= window_.right; ++column) {
        cells_[index(column, row)] = Cell{blank, attribute_};
    }
}

}  // namespace meshplace
