// What the terminal backend makes of the characters that follow an Escape
// when the terminal description did not know them as a key. A control
// sequence (ESC [ ..., CSI) or a single shift sequence (ESC O ..., SS3) is
// read whole and is one key: the common encodings of Home, End, Insert,
// Delete, Page up, Page down and the arrows are those keys, whatever the
// terminal description says; any other complete sequence is a key the
// editor has no code for. Kept apart from the curses calls so that every
// platform's tests can run it.
#pragma once

#include <cstdint>
#include <string>

namespace meshplace {

// The keystroke word of a key that has neither a character nor a PC scan
// code: in a field it does nothing, where any key is awaited it is a key.
constexpr std::uint16_t unknown_key = 0;

class KeySequence {
public:
    enum class Step {
        more,            // part of a sequence: the next character is wanted
        done,            // the sequence is complete; `key` tells which key it is
        not_a_sequence,  // the Escape was a key of its own, and so is this character
        broken,          // the characters before this one were an unknown key;
                         // this one is a key of its own
    };
    // The next character after the Escape.
    Step feed(char32_t ch);
    // No character came in time, or something that is not a character (a
    // key curses matched, a resize) came instead: not_a_sequence when the
    // Escape stood alone, else broken.
    Step interrupt() const;
    // The key the completed sequence stands for; `unknown_key` for one the
    // editor has no code for.
    std::uint16_t key() const;

private:
    enum class State { start, csi, csi_intermediate, linux_function, ss3, complete };
    Step add_parameter(char32_t ch);

    static constexpr std::size_t max_parameters = 16;
    State state_ = State::start;
    bool single_shift_ = false;  // ESC O rather than ESC [
    // Intermediate bytes (0x20 to 0x2F), more parameter bytes than any key of
    // ours has, or a function key of the Linux console: no key of ours.
    bool keyless_ = false;
    std::string parameters_;     // bytes 0x30 to 0x3F after the introducer
    char32_t final_ = 0;
};

}  // namespace meshplace
