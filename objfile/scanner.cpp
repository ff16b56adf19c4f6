#include "objfile/scanner.hpp"

#include <algorithm>

#include "objfile/fatal.hpp"

namespace objfile {

namespace {

// The words of a search: the `count` values from `first` on, each read as a
// little-endian 32-bit value. A record word of type t with mid bytes 0 is
// 0x80000000 + t, so "type byte 1 to maxtype, mid bytes 0, marker 0x80" is
// the range from 0x80000001 of `maxtype` values.
struct WordRange {
    std::uint32_t first;
    std::uint32_t count;

    bool holds(const unsigned char* w) const { return static_cast<std::uint32_t>(get_le32(w)) - first < count; }
};

constexpr std::uint32_t record_word_base = 0x80000000u;

// Whether `range` holds any of the `group` words at `p`. There is no early
// exit, and the unsigned comparison is written as a signed one of values
// moved by 2^31, which every vector unit has: the compiler tests the group
// in a few vector instructions.
template <std::size_t group>
bool holds_any(const unsigned char* p, WordRange range) {
    constexpr std::uint32_t bias = 0x80000000u;
    auto limit = static_cast<std::int32_t>(range.count ^ bias);
    std::uint32_t any = 0;
    for (std::size_t i = 0; i < group; ++i) {
        auto moved = static_cast<std::int32_t>((static_cast<std::uint32_t>(get_le32(p + 4 * i)) - range.first) ^ bias);
        any |= moved < limit ? 1u : 0u;
    }
    return any != 0;
}

// The index of the first whole word of `bytes` that `range` holds, or the
// number of whole words when there is none. The words are tested a group at
// a time; only the group with a match is looked at word by word.
std::size_t first_word_in(std::span<const unsigned char> bytes, WordRange range) {
    constexpr std::size_t group = 16;
    std::size_t words = bytes.size() / 4;
    const unsigned char* p = bytes.data();
    std::size_t k = 0;
    while (k + group <= words && !holds_any<group>(p + 4 * k, range)) k += group;
    for (; k < words; ++k)
        if (range.holds(p + 4 * k)) return k;
    return words;
}

// Searches from the current position, in whole 4-byte steps, for a word that
// `range` holds; found: true with the position on it, end of file: false.
bool find_word(BufferedFile& fd, WordRange range) {
    while (!fd.at_eof()) {
        // Scan the whole words that lie in the cached block in place; a word
        // that crosses the block's end is read on its own below.
        auto w = fd.window(fd.tell());
        std::size_t k = first_word_in(w, range);
        if (k < w.size() / 4) {
            fd.skip(static_cast<std::int64_t>(4 * k));
            return true;
        }
        if (k > 0) {
            fd.skip(static_cast<std::int64_t>(4 * k));
            continue;
        }
        unsigned char word[4];
        if (fd.read(word, 4) < 4) fatalexit("Couldn't read value\n");
        if (range.holds(word)) {
            if (!fd.skip(-4)) fatalexit("Couldn't skip back\n");
            return true;
        }
    }
    return false;
}

}  // namespace

bool findrecord(BufferedFile& fd, int maxtype) {
    return find_word(fd, {record_word_base + 1, static_cast<std::uint32_t>(std::clamp(maxtype, 0, 255))});
}

bool find_record_of_type(BufferedFile& fd, int type) {
    return find_word(fd, {record_word_base + static_cast<std::uint32_t>(type), 1});
}

RecordWord readrecword(BufferedFile& fd) {
    RecordWord rw;
    // A whole word in the cached block is taken at once; near the end of the
    // file the three parts are read one by one, so a word cut short fails at
    // the part that is missing.
    auto w = fd.window(fd.tell());
    if (w.size() >= 4) {
        rw.otype = w[0];
        rw.mtype = static_cast<std::int16_t>(w[1] | w[2] << 8);
        rw.rtype = w[3];
        fd.skip(4);
        return rw;
    }
    unsigned char b[2];
    if (fd.read(b, 1) < 1) fatalexit("Couldn't read object type value\n");
    rw.otype = b[0];
    if (fd.read(b, 2) < 2) fatalexit("Couldn't read mid type\n");
    rw.mtype = static_cast<std::int16_t>(b[0] | b[1] << 8);
    if (fd.read(b, 1) < 1) fatalexit("Couldn't read object type rest\n");
    rw.rtype = b[0];
    return rw;
}

}  // namespace objfile
