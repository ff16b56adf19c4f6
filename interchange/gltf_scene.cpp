#include "interchange/gltf_scene.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "interchange/glb.hpp"
#include "objfile/fatal.hpp"

namespace interchange {

namespace {

using nlohmann::json;
using objfile::fatalexit;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// A glb's JSON chunk up to this length is read whole and parsed in memory;
// a longer one as it comes.
constexpr std::uint32_t max_json_in_memory = 64 << 20;
// How far the first character of a JSON document is looked for.
constexpr std::size_t json_start_reach = 64 * 1024;

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes of text as one word, to test them together: each test below
// sets the high bit of every byte of the word that passes it, and only of
// those (no carry runs from byte to byte), whatever the byte order.
constexpr std::uint64_t every_byte = 0x0101010101010101;
constexpr std::uint64_t high_bits = every_byte * 0x80;

std::uint64_t eight_bytes(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
// Bytes below `n` (1 to 128).
constexpr std::uint64_t bytes_below(std::uint64_t x, unsigned n) {
    return ~(((x & ~high_bits) + every_byte * (128 - n)) | x) & high_bits;
}
// Bytes above `n` (0 to 127).
constexpr std::uint64_t bytes_above(std::uint64_t x, unsigned n) {
    return (((x & ~high_bits) + every_byte * (127 - n)) | x) & high_bits;
}
constexpr std::uint64_t bytes_equal(std::uint64_t x, unsigned char c) { return bytes_below(x ^ (every_byte * c), 1); }

// The parser's way through a JSON text: an input iterator over the text's
// `next_` byte, equal to the end iterator (of no text) once the text has
// ended.
template <class Text>
class TextIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    explicit TextIterator(Text* text = nullptr) : text_(text) {}
    reference operator*() const { return *text_->next_; }
    TextIterator& operator++() {
        ++text_->next_;
        return *this;
    }
    TextIterator operator++(int) {
        TextIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TextIterator& other) const { return at_end() == other.at_end(); }

private:
    bool at_end() const { return text_ == nullptr || text_->at_end(); }
    Text* text_;
};

// The JSON text for the parser: the bytes of the input up to a length when
// one is given (a glb's JSON chunk), or to its end, a block at a time. It
// refuses a text of the JSON longer than max_json_text, counted from the
// parser's last event.
class JsonBytes {
public:
    JsonBytes(ByteInput& input, std::optional<std::int64_t> length, const std::string& name)
        : input_(input), length_(length), name_(name) {}
    JsonBytes(const JsonBytes&) = delete;
    JsonBytes& operator=(const JsonBytes&) = delete;

    // How many bytes the parser has taken.
    std::int64_t position() const { return block_start_ + (next_ - block_); }
    // The parser has delivered an event.
    void mark() { last_event_ = position(); }

    // The parser's way through the bytes (see TextIterator).
    using Iterator = TextIterator<JsonBytes>;
    friend Iterator;

    // Whether the text has ended, after taking the next block if need be.
    bool at_end() { return next_ == end_ && !refill(); }

private:
    // The next block; false at the end of the text.
    bool refill() {
        block_start_ += end_ - block_;
        next_ = end_ = block_;
        if (block_start_ - last_event_ > max_json_text)
            fatalexit(name_ + ": a text of more than " + std::to_string(max_json_text >> 20) +
                      " MiB in the JSON, from byte " + std::to_string(last_event_) + "\n");
        std::size_t want = sizeof block_;
        if (length_) want = static_cast<std::size_t>(std::min<std::int64_t>(*length_ - block_start_, sizeof block_));
        std::size_t got = want == 0 ? 0 : input_.take(block_, want);
        end_ = block_ + got;
        if (got == 0 && want > 0 && length_)
            fatalexit(name_ + ": the file ends within its JSON chunk, after " + std::to_string(block_start_) + " of its " +
                      std::to_string(*length_) + " bytes\n");
        return got > 0;
    }

    ByteInput& input_;
    std::optional<std::int64_t> length_;
    const std::string& name_;
    std::int64_t block_start_ = 0;
    std::int64_t last_event_ = 0;
    char block_[64 * 1024];
    char* next_ = block_;
    char* end_ = block_;
};

// The JSON text for the parser from memory, through a cursor that the
// handler may move on, when `passing_over`: past the contents of a
// container it keeps nothing of (see pass_over).
class JsonMemory {
public:
    JsonMemory(std::string_view text, bool passing_over)
        : next_(text.data()), end_(text.data() + text.size()), passing_over_(passing_over) {}
    JsonMemory(const JsonMemory&) = delete;
    JsonMemory& operator=(const JsonMemory&) = delete;

    // The parser's way through the text (see TextIterator).
    using Iterator = TextIterator<JsonMemory>;
    friend Iterator;

    // Whether the text has ended.
    bool at_end() const { return next_ == end_; }

    // Just after the opening bracket of a container nested `depth` levels
    // deep: moves on to its closing bracket, so that the parser sees it
    // empty, when its contents are plain JSON (strings of printable ASCII
    // without escapes, numbers of few digits, containers no deeper than
    // `max_depth`). Anything else is left to the parser, which then says
    // what it says of it; so the contents passed over are JSON that the
    // parser would take without a word.
    void pass_over(std::size_t depth, std::size_t max_depth) {
        if (!passing_over_) return;
        if (const char* close = plain_contents(next_, depth, max_depth)) {
            passed_over_ = passed_over_ || close != next_;
            next_ = close;
        }
    }
    // Whether it has passed over anything.
    bool passed_over() const { return passed_over_; }

    // Just after the opening bracket of a container nested `depth` levels
    // deep whose contents are plain (as for pass_over): gives `handler` the
    // events the parser would give of them and moves on to the closing
    // bracket, so that the parser sees the container empty. Anything else
    // is left to the parser. When the handler ends the parse, so does the
    // text.
    template <class Handler>
    void give_plain_events(Handler& handler, std::size_t depth, std::size_t max_depth) {
        if (!passing_over_) return;
        const char* close = plain_contents(next_, depth, max_depth);
        if (!close) return;
        passed_over_ = passed_over_ || close != next_;
        next_ = plain_events(next_, close, handler) ? close : end_;
    }

private:
    // The events of plain contents from `p` to `close`; false when the
    // handler ends the parse.
    template <class Handler>
    bool plain_events(const char* p, const char* close, Handler& handler) {
        constexpr auto unknown_size = static_cast<std::size_t>(-1);
        for (;;) {
            p = blanks(p);
            if (p == close) return true;
            bool go_on = true;
            switch (*p) {
            case '{': go_on = handler.start_object(unknown_size), ++p; break;
            case '[': go_on = handler.start_array(unknown_size), ++p; break;
            case '}': go_on = handler.end_object(), ++p; break;
            case ']': go_on = handler.end_array(), ++p; break;
            case ',':
            case ':': ++p; break;
            case '"': {
                const char* quote = std::find(p + 1, close, '"');
                text_.assign(p + 1, quote);
                p = blanks(quote + 1);
                go_on = *p == ':' ? handler.key(text_) : handler.string(text_);
                break;
            }
            case 't': go_on = handler.boolean(true), p += 4; break;
            case 'f': go_on = handler.boolean(false), p += 5; break;
            case 'n': go_on = handler.null(), p += 4; break;
            default: go_on = plain_number(p, handler); break;
            }
            if (!go_on) return false;
        }
    }

    // The event of a number, as the parser gives it: an integer that fits
    // in 64 bits as one (signed when it has a minus), any other as a double.
    template <class Handler>
    bool plain_number(const char*& p, Handler& handler) {
        const char* from = p;
        bool integer = true;
        for (; p != end_ && ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E');
             ++p)
            if (*p == '.' || *p == 'e' || *p == 'E') integer = false;
        if (integer && *from == '-') {
            json::number_integer_t v;
            if (auto r = std::from_chars(from, p, v); r.ec == std::errc{} && r.ptr == p) return handler.number_integer(v);
        } else if (integer) {
            json::number_unsigned_t v;
            if (auto r = std::from_chars(from, p, v); r.ec == std::errc{} && r.ptr == p) return handler.number_unsigned(v);
        }
        double v = 0;
        std::from_chars(from, p, v);
        text_.assign(from, p);
        return handler.number_float(v, text_);
    }

    // The closing bracket of the container whose contents begin at `p`, or
    // nullptr when they are not plain.
    const char* plain_contents(const char* p, std::size_t depth, std::size_t max_depth) const {
        // Each open container: whether it is an object.
        std::array<bool, max_json_depth + 1> objects{};
        std::size_t open = 0;
        objects[0] = p[-1] == '{';
        p = blanks(p);
        if (p != end_ && *p == (objects[0] ? '}' : ']')) return p;
        if (objects[0] && !(p = key_and_colon(p))) return nullptr;
        for (;;) {
            // At a value.
            p = blanks(p);
            if (p == end_) return nullptr;
            if (*p == '{' || *p == '[') {
                if (depth + open + 1 > max_depth) return nullptr;
                bool object = *p == '{';
                objects[++open] = object;
                p = blanks(p + 1);
                if (p != end_ && *p == (object ? '}' : ']')) goto close;
                if (object && !(p = key_and_colon(p))) return nullptr;
                continue;
            }
            if (!(p = *p == '"' ? plain_string(p) : plain_scalar(p))) return nullptr;
            // After a value.
            for (;;) {
                p = blanks(p);
                if (p == end_) return nullptr;
                if (*p == ',') {
                    ++p;
                    if (objects[open] && !(p = key_and_colon(p))) return nullptr;
                    break;
                }
                if (*p != (objects[open] ? '}' : ']')) return nullptr;
            close:
                if (open == 0) return p;
                --open;
                ++p;
            }
        }
    }

    // Past the colon after a member's name, from the blanks before the name;
    // nullptr when that is not a plain string and a colon.
    const char* key_and_colon(const char* p) const {
        p = blanks(p);
        if (p == end_ || *p != '"' || !(p = plain_string(p))) return nullptr;
        p = blanks(p);
        return p != end_ && *p == ':' ? p + 1 : nullptr;
    }

    const char* blanks(const char* p) const {
        while (p != end_ && is_json_blank(*p)) ++p;
        return p;
    }

    // Past a string of printable ASCII without escapes, from its opening
    // quote; nullptr for any other. Eight bytes at a time while none of
    // them ends the string or spoils it.
    const char* plain_string(const char* p) const {
        ++p;
        while (end_ - p >= 8) {
            std::uint64_t x = eight_bytes(p);
            if (bytes_below(x, 0x20) | bytes_above(x, 0x7E) | bytes_equal(x, '"') | bytes_equal(x, '\\')) break;
            p += 8;
        }
        for (; p != end_; ++p) {
            char c = *p;
            if (c == '"') return p + 1;
            if (c == '\\' || c < 0x20 || c > 0x7E) return nullptr;
        }
        return nullptr;
    }

    // Past a literal, or a number that stays finite as a double: at most
    // 300 digits before its point, or 15 before an exponent of at most two
    // digits; nullptr for anything else.
    const char* plain_scalar(const char* p) const {
        auto literal = [&](std::string_view word) {
            return std::string_view(p, static_cast<std::size_t>(end_ - p)).starts_with(word) ? p + word.size() : nullptr;
        };
        switch (*p) {
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: break;
        }
        if (*p == '-') ++p;
        if (p == end_ || (*p == '0' && p + 1 != end_ && is_digit(p[1]))) return nullptr;
        std::size_t whole = digits(p);
        if (whole == 0 || whole > 300) return nullptr;
        if (p != end_ && *p == '.') {
            ++p;
            if (digits(p) == 0) return nullptr;
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            std::size_t exponent = digits(p);
            if (whole > 15 || exponent == 0 || exponent > 2) return nullptr;
        }
        return p;
    }

    // Moves `p` past the digits there; their count. Eight at a time while
    // eight are digits.
    std::size_t digits(const char*& p) const {
        const char* from = p;
        while (end_ - p >= 8 && !(bytes_below(eight_bytes(p), '0') | bytes_above(eight_bytes(p), '9'))) p += 8;
        while (p != end_ && is_digit(*p)) ++p;
        return static_cast<std::size_t>(p - from);
    }

    const char* next_;
    const char* end_;
    bool passing_over_;
    bool passed_over_ = false;
    std::string text_;  // of the string or number given last
};

// Takes the parser's events and keeps what places the nodes. A fault of a
// node is noted (the first of each node) and the parse goes on, so that the
// message can name the node; a fault of the document ends the parse.
class SceneHandler {
public:
    // `bytes`, when the JSON comes through it, learns of each event;
    // `memory`, when it comes from there, passes over what is not kept.
    SceneHandler(Scene& scene, JsonBytes* bytes, JsonMemory* memory, std::span<const std::string_view> kept,
                 const NodeVisitor& visit)
        : scene_(scene), bytes_(bytes), memory_(memory), kept_(kept), visit_(visit) {}

    bool null() { return scalar(json(nullptr), std::nullopt); }
    bool boolean(bool b) { return scalar(json(b), std::nullopt); }
    bool number_integer(json::number_integer_t v) { return scalar(json(v), static_cast<double>(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), static_cast<double>(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return scalar(json(v), v); }
    bool string(std::string& s) {
        mark();
        if (top() == Frame::node && key_ == "name") {
            if (s.size() > max_kept_name) s.resize(max_kept_name);
            node().name = std::move(s);
            return true;
        }
        // Only a kept string becomes a value.
        if (top() != Frame::extras && top() != Frame::kept) return scalar(json(nullptr), std::nullopt);
        return scalar(json(std::move(s)), std::nullopt);
    }
    bool binary(json::binary_t&) { return scalar(json(nullptr), std::nullopt); }

    bool start_object(std::size_t) { return start(true); }
    bool start_array(std::size_t) { return start(false); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }
    bool key(std::string& name) {
        mark();
        key_ = std::move(name);
        if (top() == Frame::top && key_ == "asset") has_asset_ = true;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        if (!fault_.empty()) return false;  // the text was ended after the fault
        // The parser's words, without its error number and place.
        std::string_view what = e.what();
        if (auto bracket = what.find("] "); what.starts_with('[') && bracket != what.npos) what.remove_prefix(bracket + 2);
        if (auto colon = what.find(": "); what.starts_with("parse error") && colon != what.npos) what.remove_prefix(colon + 2);
        fault_ = "malformed JSON at byte " + std::to_string(position) + ": " + std::string(what);
        malformed_ = true;
        return false;
    }

    // What the parse found, once it is over.
    bool is_gltf() const { return has_asset_; }
    bool malformed() const { return malformed_; }
    const std::string& fault() const { return fault_; }
    std::optional<std::pair<std::size_t, std::string>> node_fault() const { return node_fault_; }

private:
    enum class Frame { top, nodes, node, numbers, children, extras, kept, other };
    enum class Numbers { translation, rotation, scale, matrix };
    struct Open {
        Frame frame;
        json* kept = nullptr;  // the container a kept value of the extras is built in
    };

    Frame top() const { return open_.empty() ? Frame::other : open_.back().frame; }
    void mark() {
        if (bytes_) bytes_->mark();
    }
    SceneNode& node() { return scene_.nodes.back(); }
    std::size_t node_index() const { return scene_.nodes.size() - 1; }

    // The first fault of any node is the one reported.
    void node_faults(std::string message) {
        if (!node_fault_) node_fault_.emplace(node_index(), std::move(message));
    }

    // Where a value goes that begins now: the frame it opens, if it is a
    // container.
    Frame frame_of_value(bool object) {
        const std::string_view key = key_;  // compared by length first
        switch (top()) {
        case Frame::top:
            if (key == "nodes") return object ? Frame::other : Frame::nodes;
            return Frame::other;
        case Frame::nodes: return new_node(object) ? Frame::node : Frame::other;
        case Frame::node:
            if (key == "children") return object ? not_array("children") : Frame::children;
            if (key == "translation" || key == "rotation" || key == "scale" || key == "matrix") {
                if (object) return not_array(key_);
                numbers_kind_ = key_;
                numbers_count_ = 0;
                return Frame::numbers;
            }
            if (key == "extras") return object ? Frame::extras : Frame::other;
            return Frame::other;
        case Frame::numbers:
            node_faults(numbers_kind_ + " must hold numbers only");
            return Frame::other;
        case Frame::children:
            node_faults("children must be node indices");
            return Frame::other;
        case Frame::extras:
        case Frame::kept: return keeps_value() ? Frame::kept : Frame::other;
        case Frame::other: return Frame::other;
        }
        return Frame::other;
    }

    Frame not_array(const std::string& member) {
        node_faults(member + " must be an array");
        return Frame::other;
    }

    bool new_node(bool object) {
        if (scene_.nodes.size() == max_scene_nodes) {
            fault_ = "more than " + std::to_string(max_scene_nodes) + " nodes";
            return false;
        }
        scene_.nodes.emplace_back();
        if (!object) node_faults("a node must be an object");
        return object;
    }

    // Whether the value that begins now is kept from the extras; counts it.
    bool keeps_value() {
        if (top() == Frame::extras && std::find(kept_.begin(), kept_.end(), key_) == kept_.end()) return false;
        if (++kept_values_ > max_kept_extras_values) {
            node_faults("its extras hold more than " + std::to_string(max_kept_extras_values) + " values");
            return false;
        }
        return true;
    }

    // The json value a kept value becomes: a member of the extras, or of
    // the kept container it is in.
    json& kept_slot() {
        if (top() == Frame::extras) {
            if (node().extras.is_null()) node().extras = json::object();
            return node().extras[key_];
        }
        json& container = *open_.back().kept;
        if (container.is_array()) {
            container.push_back(nullptr);
            return container.back();
        }
        return container[key_];
    }

    bool start(bool object) {
        mark();
        if (open_.empty()) {
            if (!object) return false;  // no glTF
            open_.push_back({Frame::top});
            return true;
        }
        if (open_.size() == max_json_depth) {
            fault_ = "containers nested deeper than " + std::to_string(max_json_depth) + " levels";
            return false;
        }
        Frame frame = frame_of_value(object);
        if (!fault_.empty()) return false;
        Open opened{frame};
        if (frame == Frame::node) kept_values_ = 0;
        if (frame == Frame::kept) {
            json& slot = kept_slot();
            slot = object ? json::object() : json::array();
            opened.kept = &slot;
        }
        open_.push_back(opened);
        // Nothing within is kept: only its nesting and its being JSON matter.
        if (frame == Frame::other && memory_) memory_->pass_over(open_.size(), max_json_depth);
        if (frame == Frame::node && memory_) memory_->give_plain_events(*this, open_.size(), max_json_depth);
        return true;
    }

    bool end() {
        mark();
        Frame closed = open_.back().frame;
        open_.pop_back();
        if (closed == Frame::numbers) take_numbers();
        if (closed == Frame::node && visit_) visit_(node_index(), node());
        return true;
    }

    bool scalar(json value, std::optional<double> number) {
        mark();
        if (open_.empty()) return false;  // no glTF
        switch (top()) {
        case Frame::nodes: new_node(false); break;
        case Frame::numbers:
            if (!number || !std::isfinite(*number)) node_faults(numbers_kind_ + " must hold numbers only");
            else if (numbers_count_ < numbers_.size()) numbers_[numbers_count_] = *number;
            ++numbers_count_;
            break;
        case Frame::children: child(value); break;
        case Frame::extras:
        case Frame::kept:
            if (keeps_value()) kept_slot() = std::move(value);
            break;
        default: break;
        }
        return fault_.empty();
    }

    void child(const json& value) {
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
            node_faults("children must be node indices");
            return;
        }
        if (++children_ > max_scene_nodes) {
            fault_ = "more than " + std::to_string(max_scene_nodes) + " children";
            return;
        }
        node().children.push_back(value.get<std::uint32_t>());
    }

    // A node's translation, rotation, scale or matrix, complete.
    void take_numbers() {
        std::size_t wanted = numbers_kind_ == "matrix" ? 16 : numbers_kind_ == "rotation" ? 4 : 3;
        if (numbers_count_ != wanted) {
            node_faults(numbers_kind_ + " must hold " + std::to_string(wanted) + " numbers");
            return;
        }
        const auto& n = numbers_;
        SceneNode& nd = node();
        if (numbers_kind_ == "translation") {
            std::copy(n.begin(), n.begin() + 3, nd.translation.begin());
        } else if (numbers_kind_ == "rotation") {
            if (n[0] != 0 || n[1] != 0 || n[2] != 0 || std::abs(n[3]) != 1) nd.rotates_or_scales = true;
        } else if (numbers_kind_ == "scale") {
            if (n[0] != 1 || n[1] != 1 || n[2] != 1) nd.rotates_or_scales = true;
        } else {
            // Column by column: the last column is the translation.
            for (std::size_t col = 0; col < 4; ++col)
                for (std::size_t row = 0; row < 4; ++row)
                    if (col < 3 || row == 3)
                        if (n[col * 4 + row] != (col == row ? 1 : 0)) nd.rotates_or_scales = true;
            std::copy(n.begin() + 12, n.begin() + 15, nd.translation.begin());
        }
    }

    Scene& scene_;
    JsonBytes* bytes_;
    JsonMemory* memory_;
    std::span<const std::string_view> kept_;
    const NodeVisitor& visit_;
    std::vector<Open> open_;
    std::string key_;
    bool has_asset_ = false;
    std::string fault_;
    bool malformed_ = false;
    std::optional<std::pair<std::size_t, std::string>> node_fault_;
    std::string numbers_kind_;
    std::array<double, 16> numbers_{};
    std::size_t numbers_count_ = 0;
    std::size_t kept_values_ = 0;
    std::size_t children_ = 0;
};

// The parse of the JSON, in memory (`text`, passing over what is not kept
// when `passing_over`) or through `bytes`; nullopt when it is no glTF
// document.
std::optional<Scene> parse_json(std::optional<std::string_view> text, JsonBytes* bytes, const std::string& name,
                                std::span<const std::string_view> kept, const NodeVisitor& visit, bool must_be_gltf,
                                bool passing_over = true) {
    Scene scene;
    std::optional<JsonMemory> memory;
    if (text) memory.emplace(*text, passing_over);
    SceneHandler handler(scene, bytes, memory ? &*memory : nullptr, kept, visit);
    if (memory)
        json::sax_parse(JsonMemory::Iterator(&*memory), JsonMemory::Iterator(), &handler);
    else
        json::sax_parse(JsonBytes::Iterator(bytes), JsonBytes::Iterator(), &handler);
    // The parser's word on malformed JSON tells the place and the text it
    // last read, of which some may have been passed over: that word is
    // the one a reading of every byte gives (it fails just as this one).
    if (handler.malformed() && memory && memory->passed_over())
        return parse_json(text, nullptr, name, kept, {}, must_be_gltf, false);
    if (!handler.is_gltf()) {
        if (!must_be_gltf) return std::nullopt;
        if (handler.fault().empty()) fatalexit(name + ": its JSON is no glTF document (it has no asset)\n");
    }
    if (!handler.fault().empty()) fatalexit(name + ": " + handler.fault() + "\n");
    if (auto fault = handler.node_fault())
        fatalexit(name + ": " + node_label(scene, fault->first) + ": " + fault->second + "\n");
    return scene;
}

// Parents, and the order from the roots down; refuses children out of
// range, a node with two parents, and cycles.
void link_nodes(Scene& scene, const std::string& name) {
    auto& nodes = scene.nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        for (std::uint32_t c : nodes[i].children) {
            std::string at = name + ": " + node_label(scene, i) + ": ";
            if (c >= nodes.size())
                fatalexit(at + "child " + std::to_string(c) + " is beyond the " + std::to_string(nodes.size()) +
                          " nodes\n");
            if (nodes[c].parent)
                fatalexit(at + "its child " + node_label(scene, c) + " is already a child of " +
                          node_label(scene, *nodes[c].parent) + "\n");
            if (c == i) fatalexit(at + "it is its own child\n");
            nodes[c].parent = static_cast<std::uint32_t>(i);
        }
    }
    scene.top_down.reserve(nodes.size());
    std::vector<std::uint32_t> pending;
    for (std::size_t i = nodes.size(); i-- > 0;)
        if (!nodes[i].parent) pending.push_back(static_cast<std::uint32_t>(i));
    while (!pending.empty()) {
        std::uint32_t n = pending.back();
        pending.pop_back();
        scene.top_down.push_back(n);
        const auto& children = nodes[n].children;
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    if (scene.top_down.size() < nodes.size()) {
        std::vector<bool> reached(nodes.size());
        for (std::uint32_t n : scene.top_down) reached[n] = true;
        std::size_t first = static_cast<std::size_t>(std::find(reached.begin(), reached.end(), false) - reached.begin());
        fatalexit(name + ": " + node_label(scene, first) + " is among its own ancestors (its children form a cycle)\n");
    }
}

std::optional<Scene> read_glb(ByteInput& input, const std::string& name, std::span<const std::string_view> kept,
                             const NodeVisitor& visit) {
    std::string_view head = input.peek(glb_header_size + chunk_header_size);
    if (head.size() < glb_header_size + chunk_header_size)
        fatalexit(name + ": the file ends within its glb header, after " + std::to_string(head.size()) + " bytes\n");
    std::uint32_t version = le32(head, 4), total = le32(head, 8), json_length = le32(head, 12),
                  json_type = le32(head, 16);
    if (version != glb_version)
        fatalexit(name + ": glb version " + std::to_string(version) + "; only version 2 is read\n");
    if (json_type != json_chunk_type) fatalexit(name + ": its first chunk is not of type JSON\n");
    std::int64_t at = glb_header_size + chunk_header_size;
    if (total < at || json_length > total - at)
        fatalexit(name + ": its JSON chunk of " + std::to_string(json_length) + " bytes reaches past the " +
                  std::to_string(total) + " bytes its header gives\n");
    input.skip(at);
    std::optional<Scene> scene;
    if (json_length <= max_json_in_memory) {
        // Parsed faster from memory; bounded by its length.
        // Not cleared first: the bytes are read over it.
        auto text = std::make_unique_for_overwrite<char[]>(json_length);
        if (std::size_t got = input.take(text.get(), json_length); got < json_length)
            fatalexit(name + ": the file ends within its JSON chunk, after " + std::to_string(got) + " of its " +
                      std::to_string(json_length) + " bytes\n");
        scene = parse_json(std::string_view(text.get(), json_length), nullptr, name, kept, visit, true);
    } else {
        JsonBytes bytes(input, json_length, name);
        scene = parse_json(std::nullopt, &bytes, name, kept, visit, true);
    }
    at += json_length;
    // The other chunks are passed over; their frame must hold.
    while (at < total) {
        char chunk_head[chunk_header_size];
        if (input.take(chunk_head, sizeof chunk_head) < sizeof chunk_head)
            fatalexit(name + ": the file ends at byte " + std::to_string(input.position()) + ", before the " +
                      std::to_string(total) + " bytes its header gives\n");
        std::uint32_t length = le32(std::string_view(chunk_head, sizeof chunk_head), 0);
        at += chunk_header_size;
        if (at > total || length > total - at)
            fatalexit(name + ": a chunk at byte " + std::to_string(at - chunk_header_size) + " of " +
                      std::to_string(length) + " bytes reaches past the " + std::to_string(total) +
                      " bytes its header gives\n");
        if (input.skip(length) < length)
            fatalexit(name + ": the file ends at byte " + std::to_string(input.position()) + ", before the " +
                      std::to_string(total) + " bytes its header gives\n");
        at += length;
    }
    char more;
    if (input.take(&more, 1) > 0)
        fatalexit(name + ": the file is longer than the " + std::to_string(total) + " bytes its header gives\n");
    return scene;
}

}  // namespace

std::optional<SceneForm> scene_form(ByteInput& input) {
    std::string_view start = input.peek(4);
    if (start.size() == 4 && le32(start, 0) == glb_magic) return SceneForm::glb;
    std::string_view text = input.peek(json_start_reach);
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) text.remove_prefix(byte_order_mark.size());
    auto first = std::find_if_not(text.begin(), text.end(), is_json_blank);
    if (first != text.end() && *first == '{') return SceneForm::json;
    return std::nullopt;
}

std::optional<Scene> read_scene(ByteInput& input, SceneForm form, const std::string& name,
                                std::span<const std::string_view> extras_kept, const NodeVisitor& visit) {
    std::optional<Scene> scene;
    if (form == SceneForm::glb) {
        scene = read_glb(input, name, extras_kept, visit);
    } else {
        if (input.peek(byte_order_mark.size()) == byte_order_mark) input.skip(byte_order_mark.size());
        JsonBytes bytes(input, std::nullopt, name);
        scene = parse_json(std::nullopt, &bytes, name, extras_kept, visit, false);
    }
    if (!scene) return scene;
    if (scene->nodes.empty()) fatalexit(name + ": the scene holds no nodes\n");
    link_nodes(*scene, name);
    return scene;
}

std::string node_label(const Scene& scene, std::size_t node) { return node_label(node, scene.nodes[node].name); }

std::string node_label(std::size_t node, std::string_view name) {
    std::string label = "node " + std::to_string(node) + " \"";
    for (char c : name) {
        if (c == '"' || c == '\\') label += '\\';
        label += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return label + "\"";
}

}  // namespace interchange
