/*
 * Draws on a console model and lets a backend show it just before the wait for a key, so output
 * appears with the next key request. The colour and cursor variables are read at the time of a
 * call, and a change of them shows only once a scheme is set again. Ended input and other fatal
 * errors travel as exceptions up to the run functions, which choose the exit status.
 */
#include "meshplace/kit.hpp"

#include <algorithm>

#include "objfile/fatal.hpp"

namespace meshplace {

namespace {

constexpr int bottom_row = 25;
constexpr char line_feed = '\n';
constexpr int blue = 1;
constexpr int black = 0;
constexpr int light_grey = 7;
// A background takes the colours 0 to 7 only: IO_COLOR 15 becomes 7, light grey.
constexpr int background_bits = 0x07;

// The fixed texts of the message box, in code page 437.
const std::string blank_line(78, ' ');
const std::string top_frame = "\xC9" + std::string(78, '\xCD') + "\xBB";
const std::string middle_frame = "\xBA" + std::string(78, ' ') + "\xBA";
const std::string bottom_frame = "\xC8" + std::string(78, '\xCD') + "\xBC";
constexpr std::string_view prompt = "Press any key to continue...";

// The box's work area: screen rows 5 to 25.
constexpr int box_left = 1, box_top = 5, box_right = 80, box_bottom = 25;

}  // namespace

void Kit::initscrmode() {
    console_.textmode(Console::C80);
    normal();
}

void Kit::normal() {
    console_.textmode(Console::C80);
    console_.textcolor(IO_COLOR);
    console_.textbackground(BACKGROUND_COLOR);
}

void Kit::reverse() {
    console_.textmode(Console::C80);
    console_.textcolor(BACKGROUND_COLOR);
    console_.textbackground(IO_COLOR & background_bits);
}

void Kit::settextcolor() {
    static constexpr std::string_view reset = "\x1b[40;37m\n";
    if (!out_.write(reset.data(), reset.size())) objfile::write_failed(out_, "Couldn't write to standard output\n");
}

void Kit::sv_cursor() { OLDCURSOR = console_.cursor_shape(); }

void Kit::no_cursor() { console_.set_cursor_shape(NOCURSOR); }

void Kit::rs_cursor() { console_.set_cursor_shape(OLDCURSOR); }

void Kit::putxyoutstr(int xpos, int ypos, std::string& outstr) {
    if (ypos == bottom_row && !outstr.empty() && outstr.back() == line_feed) outstr.pop_back();
    console_.gotoxy(xpos, ypos);
    console_.cprintf(outstr);
}

// Works on a copy, because the other overload may shorten the string it is given.
void Kit::putxyoutstr(int xpos, int ypos, std::string_view outstr) {
    std::string text(outstr);
    putxyoutstr(xpos, ypos, text);
}

int Kit::getkey() {
    backend_.show(console_);
    auto key = backend_.wait_key();
    // prgerror does not return, so the key holds a value from here on.
    if (!key) prgerror("End of input\n");
    int lo = *key & 0xFF;
    int hi = *key >> 8;
    // 0x5100 has a low byte of 0 and gives 256 + 81 = 337, page_down; 0x000D gives 13, enter.
    return lo != 0 ? lo : keys::extended + hi;
}

int Kit::ist_druckbar(int zeichen) {
    if (zeichen >= 32 && zeichen <= 126) return 1;
    switch (zeichen) {
    case 129:  // ü
    case 132:  // ä
    case 142:  // Ä
    case 148:  // ö
    case 153:  // Ö
    case 154:  // Ü
    case 225:  // ß
        return 1;
    default: return 0;
    }
}

void Kit::meldbox(std::string_view mstr) {
    console_.window(box_left, box_top, box_right, box_bottom);
    console_.textbackground(BACKGROUND_COLOR);
    // Rows count from the top of the box window, so its rows 10 to 14 are screen rows 14 to 18;
    // the frame takes the first three.
    for (int row = 10; row <= 14; ++row) putxyoutstr(1, row, blank_line);
    no_cursor();
    console_.textcolor(BORDER_COLOR);
    console_.textbackground(blue);
    putxyoutstr(1, 10, top_frame);
    putxyoutstr(1, 11, middle_frame);
    putxyoutstr(1, 12, bottom_frame);
    console_.textbackground(BACKGROUND_COLOR);
    console_.textcolor(COLOR_1);
    // Long messages give a start column of 0 or less, which the console
    // ignores: they are written where the bottom frame left the cursor.
    auto half = static_cast<long long>(mstr.size() / 2);
    // A message of 20 characters starts in column 39 - 10 = 29; from 78 characters on the column
    // is 0.
    int spalte = static_cast<int>(std::max(39 - half, 0LL));
    putxyoutstr(spalte, 11, mstr);
    // This also widens the window to the whole screen, so that the prompt's row 25 is the screen's
    // bottom row and not a row of the box window.
    reverse();
    putxyoutstr(24, bottom_row, prompt);
    normal();
    LAST_KEY = getkey();
    // normal has widened the window, so the box area is set once more to limit what clrscr clears
    // to screen rows 5 to 25.
    console_.window(box_left, box_top, box_right, box_bottom);
    console_.clrscr();
    console_.window(1, 1, Console::columns, Console::rows);
    // OLDCURSOR must have been filled by sv_cursor before the box is shown; otherwise its initial
    // 0 becomes the cursor shape.
    rs_cursor();
}

void Kit::prgende() {
    normal();
    rs_cursor();
    // These two follow normal, which sets the kit's own colours.
    console_.textbackground(black);
    console_.textcolor(light_grey);
}

void Kit::prgerror(std::string errstr) { objfile::fatalexit(std::move(errstr)); }

int Kit::read_key_with_echo() {
    int key = getkey();
    if (key < keys::extended) console_.cprintf(std::string(1, static_cast<char>(key)));
    return key;
}

int run_kit(Kit& kit, objfile::Sink& err, const std::function<void(Kit&)>& body) {
    try {
        body(kit);
    } catch (const objfile::Fatal& failure) {
        kit.prgende();
        kit.backend().restore();
        return objfile::abnormal_end(failure, err);
    } catch (...) {
        kit.backend().restore();  // an unexpected failure still finds the terminal as it was
        throw;
    }
    kit.backend().restore();
    return objfile::exit_success;
}

int run_on_screen(objfile::Sink& out, objfile::Sink& err, const std::function<void(Kit&)>& body) {
    std::unique_ptr<Backend> backend;
    try {
        backend = open_backend();
    } catch (const objfile::Fatal& failure) {
        // No backend exists yet at this point, so there is no terminal to give back.
        return objfile::abnormal_end(failure, err);
    }
    // The kit keeps only a reference to the backend, which is declared first and so outlives it.
    Kit kit(*backend, out);
    return run_kit(kit, err, body);
}

}  // namespace meshplace
