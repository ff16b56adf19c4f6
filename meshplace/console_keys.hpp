// What the Windows console backend makes of the console's key events, kept
// apart from the console calls so that every platform's tests can run it:
// a key event (virtual-key code, the character it typed, Shift held) as the
// PC keyboard reports it, and the cell attribute the console shows.
#pragma once

#include <cstdint>
#include <optional>

namespace meshplace {

// The virtual-key codes the backend maps (the values Windows gives them).
namespace virtual_keys {
constexpr std::uint16_t back = 0x08, tab = 0x09, clear = 0x0C, enter = 0x0D, escape = 0x1B;
constexpr std::uint16_t prior = 0x21, next = 0x22, end = 0x23, home = 0x24;
constexpr std::uint16_t left = 0x25, up = 0x26, right = 0x27, down = 0x28;
constexpr std::uint16_t insert = 0x2D, del = 0x2E, f1 = 0x70, f12 = 0x7B;
}  // namespace virtual_keys

// The keystroke word (scan code in the high byte, character code in the low
// byte) of a key pressed; nullopt for a key that types nothing the editor
// knows (Shift alone, a character outside code page 437).
std::optional<std::uint16_t> console_key(std::uint16_t virtual_key, char32_t typed, bool shift);

// Some terminals send Home and End as ESC [ H and ESC [ F, which reach the
// console as three characters. Fed the characters that follow an Escape,
// this tells what they make.
class EscapeSequence {
public:
    enum class Step { more, done, not_a_sequence };
    Step feed(char32_t ch);
    // The key the completed sequence stands for.
    std::uint16_t key() const { return key_; }

private:
    int seen_ = 0;
    std::uint16_t key_ = 0;
};

// The console attribute of a cell attribute: colours one to one (the PC's
// bit order is the console's); the blink bit is dropped, since in the
// console it would make the background bright.
std::uint16_t console_attribute(unsigned char attr);

}  // namespace meshplace
