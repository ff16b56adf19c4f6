// The editor's screen kit: colour schemes, cursor shape, positioned output,
// key codes, the printable test, the framed message box and the end routines,
// on the console model shown by a backend. The kit variables live in the
// `Kit` object, so every test or fuzz target can make its own kit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "meshplace/backend.hpp"
#include "meshplace/console.hpp"
#include "objfile/output.hpp"

namespace meshplace {

// Key codes the kit and the input field act on: a character code, or 256 plus
// the PC scan code of a key without a character.
namespace keys {
constexpr int backspace = 8;
constexpr int enter = 13;
constexpr int escape = 27;
constexpr int extended = 256;
constexpr int home = extended + 71;
constexpr int cursor_left = extended + 75;
constexpr int cursor_right = extended + 77;
constexpr int end = extended + 79;
constexpr int page_down = extended + 81;
constexpr int insert = extended + 82;
constexpr int del = extended + 83;
}  // namespace keys

class Kit {
public:
    // `out` is standard output, written only by `settextcolor`.
    Kit(Backend& backend, objfile::Sink& out) : backend_(backend), out_(out) {}

    // Kit variables, with their values at program start.
    std::uint16_t NOCURSOR = 0x2000;
    int COLOR_1 = 11;          // message text of the box: light cyan
    int BORDER_COLOR = 4;      // frame of the box: red
    int IO_COLOR = 15;         // normal text and input fields: white
    int BACKGROUND_COLOR = 0;  // normal background: black
    int DATE = 0;              // non-zero: date layout of the input field
    int LAST_KEY = 0;          // last key read by the input field or the box
    int NUR_ZAHLEN = 0;        // non-zero: the input field takes digits only
    int CLR_INP = 0;           // non-zero: the first typed character clears the field
    std::uint16_t OLDCURSOR = 0;

    Console& console() { return console_; }
    const Console& console() const { return console_; }
    Backend& backend() { return backend_; }

    void initscrmode();  // text mode 80 x 25, whole-screen window, normal colours
    void normal();       // whole-screen window, IO_COLOR on BACKGROUND_COLOR
    void reverse();      // whole-screen window, BACKGROUND_COLOR on IO_COLOR
    void settextcolor(); // the ANSI reset to white on black, on standard output

    void sv_cursor();  // OLDCURSOR = the cursor shape
    void no_cursor();  // hides the cursor (shape NOCURSOR)
    void rs_cursor();  // cursor shape = OLDCURSOR

    // Writes `outstr` from window column `xpos`, row `ypos`. On row 25 a
    // line feed that ends the text is cut off the caller's string and not
    // written, so the bottom row never scrolls the screen.
    void putxyoutstr(int xpos, int ypos, std::string& outstr);
    // The same for a text the caller keeps unchanged.
    void putxyoutstr(int xpos, int ypos, std::string_view outstr);

    // Shows the screen and waits for one key; its key code. When no key can
    // come any more the program ends through `prgerror`.
    int getkey();
    // 1 for the codes 32..126 and the German letters of code page 437, else 0.
    static int ist_druckbar(int zeichen);

    // A framed message on screen row 15 that waits for a key (in LAST_KEY).
    void meldbox(std::string_view mstr);

    // Normal colours, saved cursor shape, then light grey on black.
    void prgende();
    // Ends the program with the message (a whole line, or empty for none):
    // raises `objfile::Fatal`, which `run_kit` turns into the abnormal end.
    [[noreturn]] void prgerror(std::string errstr = {});

    // What the editor's flow does with the console directly.
    void clear_screen() { console_.clrscr(); }
    void set_background_black() { console_.textbackground(0); }
    // Waits for one key and echoes its character at the cursor (a key without
    // a character shows nothing); its key code.
    int read_key_with_echo();

private:
    Console console_;
    Backend& backend_;
    objfile::Sink& out_;
};

// Runs `body` on `kit`. Its failures (`prgerror`, `objfile::fatalexit`) end
// in `prgende`; on every way out the backend gives the terminal back, and only
// then a failure's message and "Abnormal program termination" go to `err`.
// Returns 0 after a normal end of `body` (whose closing sequence is its own),
// 3 after a failure.
int run_kit(Kit& kit, objfile::Sink& err, const std::function<void(Kit&)>& body);

// The same on the backend `open_backend` picks; a terminal that cannot be set
// up ends abnormally too.
int run_on_screen(objfile::Sink& out, objfile::Sink& err, const std::function<void(Kit&)>& body);

}  // namespace meshplace
