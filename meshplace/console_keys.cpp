/*
 * Turns key events into keystroke words, trying the virtual key first and the typed character
 * second, and reduces cell attributes to what the console shows. Terminals that spell out Home and
 * End go through EscapeSequence instead, which yields the same words.
 */
#include "meshplace/console_keys.hpp"

#include "objfile/cp437.hpp"

namespace meshplace {

namespace {

constexpr std::uint16_t scan(int code) { return static_cast<std::uint16_t>(code << 8); }
constexpr unsigned char colour_bits = 0x7F;

std::optional<std::uint16_t> function_key(std::uint16_t vk, bool shift) {
    namespace vk_ = virtual_keys;
    switch (vk) {
    case vk_::up: return scan(72);
    case vk_::down: return scan(80);
    case vk_::left: return scan(75);
    case vk_::right: return scan(77);
    case vk_::home: return scan(71);
    case vk_::end: return scan(79);
    case vk_::prior: return scan(73);
    case vk_::next: return scan(81);
    case vk_::clear: return scan(76);
    case vk_::insert: return scan(82);
    case vk_::del: return scan(83);
    case vk_::back: return 8;
    case vk_::enter: return 13;
    case vk_::escape: return 27;
    case vk_::tab: return shift ? scan(15) : std::uint16_t{9};
    default: break;
    }
    // F1 to F10 have consecutive scan codes: F3 gives 59 + 2 = 61, the word 0x3D00. F11 and F12
    // lie outside that run.
    if (vk >= vk_::f1 && vk < vk_::f1 + 10) return scan(59 + (vk - vk_::f1));
    if (vk == vk_::f1 + 10) return scan(133);
    if (vk == vk_::f12) return scan(134);
    return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> console_key(std::uint16_t virtual_key, char32_t typed, bool shift) {
    if (auto key = function_key(virtual_key, shift)) return key;
    if (typed == 0) return std::nullopt;
    if (typed == U'\r' || typed == U'\n') return 13;
    if (typed < 128) return static_cast<std::uint16_t>(typed);
    auto code = objfile::unicode_to_cp437(typed);
    if (!code) return std::nullopt;
    return *code;
}

// Expects the characters after the Escape, not the Escape itself. seen_ is never reset, so each
// sequence needs a fresh object.
EscapeSequence::Step EscapeSequence::feed(char32_t ch) {
    if (seen_ == 0) {
        if (ch != U'[') return Step::not_a_sequence;
        seen_ = 1;
        return Step::more;
    }
    if (ch == U'H') key_ = scan(71);
    else if (ch == U'F') key_ = scan(79);
    else return Step::not_a_sequence;
    return Step::done;
}

// Clears bit 7 only: 0x9E becomes 0x1E.
std::uint16_t console_attribute(unsigned char attr) { return attr & colour_bits; }

}  // namespace meshplace
