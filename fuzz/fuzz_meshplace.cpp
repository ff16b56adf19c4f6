// The placement editor's walk on an arbitrary track file: header, name
// tables, the record walk, placement matching and the write-back, with the
// keyboard replaced by a fixed script. `length2`, which the editor never
// reads, steers the run: its byte 4 picks the 3DO entry that names the
// object; bits 0 and 1 of byte 5 pick the keys, bit 2 spells the object
// name in lower case with ".3do". The keys are
//   0: Enter on every field: nothing in the file may change;
//   1: keys made from the file's bytes: the file keeps its size, and every
//      changed byte lies in the position and orientation of a placement;
//   2, 3: x set to 7 in every placement that the plain model of the walk
//      finds: the file must be the model's, byte for byte.
// In modes 0, 2 and 3 the exit status and the message must be the model's.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "fuzz/reference.hpp"
#include "meshplace/editor.hpp"
#include "meshplace/headless.hpp"
#include "meshplace/kit.hpp"
#include "objfile/format.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t control_byte_entry = 4;
constexpr std::size_t control_byte_mode = 5;
constexpr std::size_t script_keys = 4096;
constexpr std::size_t enter_placements = 128;

enum class Keys { enter, from_file, x_to_7 };

std::uint8_t at(const Bytes& b, std::size_t i) { return i < b.size() ? b[i] : 0; }

Keys keys_mode(const Bytes& b) {
    int bits = at(b, control_byte_mode) & 3;
    return bits == 0 ? Keys::enter : bits == 1 ? Keys::from_file : Keys::x_to_7;
}

// The object name: entry k of the track's 3DO name table, when the file holds it.
std::string object_argument(const Bytes& b) {
    std::string name = "tree";
    if (b.size() >= objfile::header_size) {
        auto h = objfile::F3DO_HEADER::decode(b.data());
        std::int64_t k = at(b, control_byte_entry);
        std::int64_t entry = objfile::data_area_start(h) - 8 * (std::int64_t{h.f3docnt} - k);
        if (h.f3docnt > 0 && k < h.f3docnt && entry >= objfile::header_size &&
            entry + objfile::name_entry_length <= static_cast<std::int64_t>(b.size()))
            name = objfile::entry_name(b.data() + entry);
    }
    // A line end in the argument would come back in the not-found message
    // and make it two lines.
    std::replace(name.begin(), name.end(), '\n', '_');
    if (at(b, control_byte_mode) & 4) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        name += ".3do";
    }
    return name;
}

// Keys of the field and the confirming key, drawn from the file's bytes.
std::string keys_from(const Bytes& b) {
    static const std::array<std::string, 26> alphabet = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-", "+", ",", ".", "/", "x", "\r", "\x1b",
        std::string("\0\x51", 2), "\b", std::string("\0\x53", 2), std::string("\0\x47", 2),
        std::string("\0\x4f", 2), std::string("\0\x4b", 2), std::string("\0\x4d", 2), std::string("\0\x52", 2)};
    std::string keys;
    if (b.empty()) return keys;
    for (std::size_t i = 0; i < script_keys; ++i) keys += alphabet[b[(objfile::header_size + i) % b.size()] % alphabet.size()];
    return keys;
}

// Byte p may change only inside the six values of a body whose record word
// 0x8000000F stands at q, that is q + 4 <= p < q + 28.
bool inside_placement_values(const Bytes& b, std::size_t p) {
    for (std::size_t q = p >= 27 ? p - 27 : 0; q + 4 <= p; ++q)
        if (b[q] == 15 && b[q + 1] == 0 && b[q + 2] == 0 && b[q + 3] == 0x80) return true;
    return false;
}

void check_changes(const Bytes& before, const Bytes& after, bool none_allowed) {
    if (after.size() != before.size()) fuzzsupport::broken("the track changed its size");
    for (std::size_t p = 0; p < before.size(); ++p) {
        if (before[p] == after[p]) continue;
        if (none_allowed) fuzzsupport::broken("Enter on every field changed byte " + std::to_string(p));
        if (!inside_placement_values(before, p)) fuzzsupport::broken("byte " + std::to_string(p) + " outside a placement changed");
    }
}

// The track after x of every body in `bodies` was set to 7.
Bytes with_x_7(Bytes b, const std::vector<std::size_t>& bodies) {
    for (std::size_t body : bodies) objfile::put_le32(b.data() + body, 7);
    return b;
}

std::string hex(const Bytes& b) {
    std::string s;
    char two[4];
    for (auto c : b) std::snprintf(two, sizeof two, "%02x", c), s += two;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    Bytes before(data, data + size);
    Keys mode = keys_mode(before);
    std::string object = object_argument(before);
    reference::Placements model = reference::placements(before, object);

    std::string keys;
    if (mode == Keys::enter) keys.assign(7 * enter_placements, '\r');
    if (mode == Keys::from_file) keys = keys_from(before);
    for (std::size_t i = 0; mode == Keys::x_to_7 && i < model.bodies.size(); ++i) keys += "7\r\r\r\r\r\r\r";

    auto backend = meshplace::HeadlessBackend::script(keys);
    fuzzsupport::BoundedSink out(0, "standard output");
    fuzzsupport::BoundedSink err(4096, "standard error");
    meshplace::Kit kit(backend, out);
    std::vector<std::string> args{"meshplace", input.path(), object};
    int status = meshplace::run_kit(kit, err, [&](meshplace::Kit& k) { meshplace::edit_track(k, args); });
    fuzzsupport::check_ending(status, err.text);
    if (err.text.find("Couldn't write") != std::string::npos || err.text.find("Couldn't lock") != std::string::npos)
        fuzzsupport::broken(err.text);

    Bytes after = fuzzsupport::read_whole(input.path());
    check_changes(before, after, mode == Keys::enter);
    if (mode == Keys::from_file || (mode == Keys::enter && model.bodies.size() > enter_placements)) return 0;
    fuzzsupport::check_same("exit status", std::to_string(status), std::to_string(model.status));
    fuzzsupport::check_same("standard error", err.text, fuzzsupport::error_text(model.status, model.message));
    if (mode == Keys::x_to_7) fuzzsupport::check_same("track", hex(after), hex(with_x_7(before, model.bodies)));
    return 0;
}
