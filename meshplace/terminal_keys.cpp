/*
 * Reads the characters after an Escape one at a time and names the key they make. `feed` moves the
 * state from the introducer through parameter and intermediate bytes to the final byte, and marks
 * on the way what cannot be a known key. `key` judges only a completed sequence, from the stored
 * parameters and final byte. Nothing resets the state, so each Escape needs a new object.
 */
#include "meshplace/terminal_keys.hpp"

namespace meshplace {

namespace {

// The scan code fills the high byte and the low byte stays zero: 72 becomes 0x4800.
constexpr std::uint16_t scan(int code) { return static_cast<std::uint16_t>(code << 8); }

constexpr std::uint16_t up = scan(72), down = scan(80), left = scan(75), right = scan(77);
constexpr std::uint16_t home = scan(71), end = scan(79), page_up = scan(73), page_down = scan(81);
constexpr std::uint16_t insert = scan(82), del = scan(83);

// The byte classes of a control sequence.
bool is_parameter(char32_t ch) { return ch >= 0x30 && ch <= 0x3F; }
bool is_intermediate(char32_t ch) { return ch >= 0x20 && ch <= 0x2F; }
bool is_final(char32_t ch) { return ch >= 0x40 && ch <= 0x7E; }

// ESC [ A, ESC O A and their like: arrows, Home and End.
std::uint16_t letter_key(char32_t last) {
    switch (last) {
    case U'A': return up;
    case U'B': return down;
    case U'C': return right;
    case U'D': return left;
    case U'H': return home;
    case U'F': return end;
    default: return unknown_key;
    }
}

// ESC [ n ~: the keys of the editing block, numbered as VT220s and their
// followers number them (7 and 8 are Home and End in rxvt).
std::uint16_t numbered_key(const std::string& number) {
    if (number == "1" || number == "7") return home;
    if (number == "2") return insert;
    if (number == "3") return del;
    if (number == "4" || number == "8") return end;
    if (number == "5") return page_up;
    if (number == "6") return page_down;
    return unknown_key;
}

}  // namespace

KeySequence::Step KeySequence::feed(char32_t ch) {
    switch (state_) {
    case State::start:
        if (ch != U'[' && ch != U'O') return Step::not_a_sequence;
        single_shift_ = ch == U'O';
        state_ = single_shift_ ? State::ss3 : State::csi;
        return Step::more;
    case State::csi:
        // The Linux console's F1 to F5 are ESC [ [ A to ESC [ [ E.
        if (ch == U'[' && parameters_.empty()) {
            state_ = State::linux_function;
            return Step::more;
        }
        if (is_parameter(ch)) return add_parameter(ch);
        [[fallthrough]];
    // Once an intermediate byte has come, parameter bytes are refused: in ESC [ 1 space 2, the 2
    // is broken.
    case State::csi_intermediate:
        if (is_intermediate(ch)) {
            keyless_ = true;
            state_ = State::csi_intermediate;
            return Step::more;
        }
        break;
    case State::ss3:
        if (is_parameter(ch)) return add_parameter(ch);
        break;
    case State::linux_function:
        // Without this mark ESC [ [ A, which stores no parameters, would reach `letter_key` and be
        // taken for the up arrow.
        keyless_ = true;
        break;
    case State::complete: return Step::broken;
    }
    if (!is_final(ch)) return Step::broken;
    final_ = ch;
    state_ = State::complete;
    return Step::done;
}

KeySequence::Step KeySequence::add_parameter(char32_t ch) {
    if (parameters_.size() < max_parameters) {
        parameters_ += static_cast<char>(ch);
    } else {
        // Surplus bytes are dropped but still consumed, so the sequence is read to its final byte
        // and none of them turns into a key of its own.
        keyless_ = true;
    }
    return Step::more;
}

KeySequence::Step KeySequence::interrupt() const {
    return state_ == State::start ? Step::not_a_sequence : Step::broken;
}

std::uint16_t KeySequence::key() const {
    if (state_ != State::complete || keyless_) return unknown_key;
    if (parameters_.empty()) return letter_key(final_);
    // ESC [ 1 ; 5 A stores "1;5" and ends in A, so it is `unknown_key`, not up.
    if (!single_shift_ && final_ == U'~') return numbered_key(parameters_);
    return unknown_key;
}

}  // namespace meshplace
