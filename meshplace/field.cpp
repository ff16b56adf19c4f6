#include "meshplace/field.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "objfile/memalloc.hpp"

namespace meshplace {

namespace {

constexpr int buffer_size = 80;
constexpr int max_width = buffer_size - 1;  // the last byte always stays 0
constexpr int first_digits_only_key = '+';  // '+' ',' '-' '.' '/' '0'..'9'
constexpr int last_digits_only_key = '9';
constexpr int date_separator_1 = 2;
constexpr int date_separator_2 = 5;

bool is_date_separator(int cell) { return cell == date_separator_1 || cell == date_separator_2; }

bool ends_input(int key) { return key == keys::enter || key == keys::escape || key == keys::page_down; }

class Field {
public:
    Field(Kit& kit, int xpos, int ypos, int anzahl, const std::string& text)
        : kit_(kit), xpos_(xpos), ypos_(ypos), width_(std::clamp(anzahl, 0, max_width)),
          inpstr_(objfile::memalloc(buffer_size, "input buffer")) {
        auto n = std::min<std::size_t>(text.find('\0') == std::string::npos ? text.size() : text.find('\0'),
                                       max_width);
        std::copy_n(text.begin(), n, inpstr_.get());
        std::fill_n(clrline_.begin(), width_, ' ');
    }

    void edit() {
        kit_.console().textcolor(kit_.IO_COLOR);
        kit_.rs_cursor();
        if (length() > 0) write_at(0, text_from(0));
        int key = 0;
        do {
            kit_.console().gotoxy(column(pos_), ypos_);
            key = kit_.getkey();
            kit_.LAST_KEY = key;
            if (Kit::ist_druckbar(key)) {
                type(key);
            } else {
                act(key);
            }
            first_key_ = false;
            redraw_tail();
        } while (!ends_input(key));
    }

    std::string text() const { return std::string(text_from(0)); }
    void release() { objfile::memfree(inpstr_); }

private:
    unsigned char& cell(int i) { return inpstr_[static_cast<std::size_t>(i)]; }
    const char* chars() const { return reinterpret_cast<const char*>(inpstr_.get()); }
    std::string_view text_from(int i) const { return std::string_view(chars() + i); }
    int length() const { return static_cast<int>(text_from(0).size()); }
    bool date_mode() const { return kit_.DATE != 0; }

    // The window column of cell `i`; past the console's reach it stays
    // out of the window, where positioning is ignored.
    int column(int i) const { return xpos_ > INT_MAX - i ? INT_MAX : xpos_ + i; }

    void write_at(int i, std::string_view text) {
        kit_.console().gotoxy(column(i), ypos_);
        kit_.console().cprintf(text);
    }

    void type(int key) {
        if (kit_.NUR_ZAHLEN != 0 && (key < first_digits_only_key || key > last_digits_only_key)) return;
        if (first_key_ && kit_.CLR_INP != 0) {
            for (int i = pos_ + 1; i < width_; ++i) {
                cell(i) = 0;
                write_at(i, " ");
            }
        }
        if (pos_ >= width_) return;
        auto ch = static_cast<unsigned char>(key);
        cell(pos_) = ch;
        write_at(pos_, std::string(1, static_cast<char>(ch)));
        ++pos_;
        if (date_mode() && is_date_separator(pos_)) ++pos_;
    }

    void act(int key) {
        switch (key) {
        case keys::backspace: if (!date_mode()) backspace(); break;
        case keys::home: pos_ = 0; break;
        case keys::cursor_left: left(); break;
        case keys::cursor_right: right(); break;
        case keys::end: pos_ = length(); break;
        case keys::insert: if (!date_mode()) insert(); break;
        case keys::del: if (!date_mode()) del(); break;
        default: break;
        }
    }

    // The character before the cursor goes and the cells from the cursor
    // move one left. With the cursor beyond the end of the text the text
    // loses its last character, which stays visible before the cursor.
    void backspace() {
        if (pos_ <= 0) return;
        int lxpos = length() - 1;
        --pos_;
        shift_left_from(pos_);
        if (lxpos >= 0) cell(lxpos) = 0;
    }

    void del() {
        if (pos_ >= length()) return;
        int lxpos = length() - 1;
        shift_left_from(pos_);
        cell(lxpos) = 0;
    }

    // A blank opens under the cursor; the last cell's content is lost.
    void insert() {
        if (pos_ >= width_ - 1) return;
        for (int i = width_ - 2; i >= pos_; --i) cell(i + 1) = cell(i);
        cell(pos_) = ' ';
    }

    void left() {
        if (pos_ <= 0) return;
        --pos_;
        if (date_mode() && is_date_separator(pos_)) --pos_;
    }

    void right() {
        if (pos_ + 1 >= width_) return;
        ++pos_;
        if (date_mode() && is_date_separator(pos_)) ++pos_;
    }

    void shift_left_from(int from) {
        for (int i = from; i < width_; ++i) cell(i) = cell(i + 1);
    }

    // Blanks the field from the cursor to its end, then writes the text from
    // the cursor on; the cells before the cursor are left as they are.
    void redraw_tail() {
        std::string_view blanks(clrline_.data() + pos_);
        kit_.putxyoutstr(column(pos_), ypos_, blanks);
        kit_.putxyoutstr(column(pos_), ypos_, text_from(pos_));
    }

    Kit& kit_;
    int xpos_;
    int ypos_;
    int width_;
    objfile::Block inpstr_;
    std::array<char, buffer_size> clrline_{};
    int pos_ = 0;
    bool first_key_ = true;
};

}  // namespace

void getxyinpstr(Kit& kit, int xpos, int ypos, int anzahl, std::string& eingstr) {
    Field field(kit, xpos, ypos, anzahl, eingstr);
    field.edit();
    eingstr = field.text();
    field.release();
}

}  // namespace meshplace
