#include "interchange/obj_reader.hpp"

#include <charconv>
#include <cmath>
#include <memory>

#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "interchange/model_files.hpp"

namespace interchange {

namespace {

using objfile::fatalexit;

// Pieces the model is read in; a line may be longer, up to the limit.
constexpr std::size_t piece_size = 1 << 20;
constexpr std::size_t max_line_length = 64 << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The next word of `rest`, taken off it; empty at the end.
std::string_view next_word(std::string_view& rest) {
    rest = trimmed(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

class LineReader {
public:
    LineReader(std::string path, std::int64_t line) : path_(std::move(path)), line_(line) {}
    [[noreturn]] void fail(const std::string& what) const {
        fatalexit(path_ + ":" + std::to_string(line_) + ": " + what + "\n");
    }
    std::int64_t line() const { return line_; }

    double number(std::string_view word, const char* what) const {
        double value = 0;
        const char* begin = word.data();
        const char* end = word.data() + word.size();
        if (!word.empty() && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, value);
        if (word.empty()) fail(std::string("missing ") + what);
        if (ec == std::errc::result_out_of_range) fail(std::string(what) + " " + std::string(word) + " is out of range");
        if (ec != std::errc() || ptr != end) fail(std::string(what) + " " + std::string(word) + " is not a number");
        if (!std::isfinite(value)) fail(std::string(what) + " " + std::string(word) + " is not a finite number");
        return value;
    }

protected:
    std::string path_;
    std::int64_t line_;
};

class ObjParser : public LineReader {
public:
    ObjParser(const std::string& path, ObjConsumer& consumer, const LibraryLoader& load)
        : LineReader(path, 0), consumer_(consumer), load_(load) {}

    void parse_line(std::string_view text) {
        ++line_;
        std::string_view rest = text;
        std::string_view keyword = next_word(rest);
        // By far most lines are vertices and faces.
        if (keyword.size() == 1) {
            if (keyword[0] == 'v') return vertex(rest);
            if (keyword[0] == 'f') return face(rest);
            return;
        }
        if (keyword == "vt") return texcoord(rest);
        if (keyword == "usemtl") return consumer_.use_material(trimmed(rest), line_);
        if (keyword == "mtllib") return library(trimmed(rest));
    }

private:
    void vertex(std::string_view rest) {
        std::array<double, 3> xyz{};
        for (double& value : xyz) value = number(next_word(rest), "coordinate");
        // Further values (w, or a colour) are checked and not used.
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) number(word, "value");
        ++positions_;
        consumer_.position(xyz, line_);
    }

    void texcoord(std::string_view rest) {
        std::array<double, 2> uv{};
        uv[0] = number(next_word(rest), "texture coordinate");
        std::string_view v = next_word(rest);
        if (!v.empty()) uv[1] = number(v, "texture coordinate");
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest))
            number(word, "texture coordinate");
        ++texcoords_;
        consumer_.texcoord(uv, line_);
    }

    // Where the first '/' of a corner's word is; npos for none. The words
    // are short, too short for a library search to pay.
    static std::size_t slash_in(std::string_view word) {
        for (std::size_t i = 0; i < word.size(); ++i)
            if (word[i] == '/') return i;
        return std::string_view::npos;
    }

    // The integer `text` is, as std::from_chars reads one, whole; nullopt
    // when it is none or out of range. An index has a few digits, which
    // are added up here; a long number is left to the library.
    static std::optional<std::int64_t> integer_of(std::string_view text) {
        constexpr std::size_t digits_that_fit = 18;
        bool negative = !text.empty() && text.front() == '-';
        std::string_view digits = text.substr(negative ? 1 : 0);
        if (digits.empty()) return std::nullopt;
        if (digits.size() > digits_that_fit) {
            std::int64_t value = 0;
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
            return value;
        }
        std::int64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return negative ? -value : value;
    }

    // A 1-based index, or a negative one counting back from the last of
    // `count` items, as a 0-based number.
    std::int64_t index(std::string_view text, std::int64_t count, const char* what) const {
        auto parsed = integer_of(text);
        if (!parsed) fail(std::string("bad ") + what + " index \"" + std::string(text) + "\"");
        std::int64_t value = *parsed;
        std::int64_t number = value > 0 ? value - 1 : count + value;
        if (value == 0 || number < 0 || number >= count)
            fail(std::string(what) + " index " + std::string(text) + " beyond " + std::to_string(count) + " " +
                 (count == 1 ? what : std::string(what) == "vertex" ? "vertices" : std::string(what) + "s"));
        return number;
    }

    void face(std::string_view rest) {
        corners_.clear();
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
            ObjCorner corner;
            std::size_t slash = slash_in(word);
            corner.position = index(word.substr(0, slash), positions_, "vertex");
            if (slash != std::string_view::npos) {
                std::string_view after = word.substr(slash + 1);
                std::string_view tex = after.substr(0, slash_in(after));
                if (!tex.empty()) corner.texcoord = index(tex, texcoords_, "texture coordinate");
            }
            corners_.push_back(corner);
        }
        if (corners_.size() < 3) fail("face of fewer than 3 corners");
        consumer_.face(corners_, line_);
    }

    void library(std::string_view name) {
        if (name.empty()) fail("mtllib names no file");
        if (!inside_folder(name)) fail("mtllib " + std::string(name) + " is outside the model's folder");
        auto text = load_(std::string(name));
        if (!text) fail("couldn't read the material library " + std::string(name));
        consumer_.materials(parse_mtl(*text, std::string(name)));
    }

    ObjConsumer& consumer_;
    const LibraryLoader& load_;
    std::int64_t positions_ = 0;
    std::int64_t texcoords_ = 0;
    std::vector<ObjCorner> corners_;
};

// Hands every line of `text` to `parse`; the last one may lack its end.
template <class Parse>
std::string_view each_line(std::string_view text, bool whole, Parse parse) {
    for (;;) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        parse(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (whole && !text.empty()) {
        parse(text);
        return {};
    }
    return text;
}

std::string folder_of(const std::string& path) { return path.substr(0, objfile::file_name_start(path)); }

}  // namespace

bool inside_folder(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find(':') != std::string_view::npos) return false;  // a drive letter or a URL
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::vector<MtlMaterial> parse_mtl(std::string_view text, const std::string& path) {
    std::vector<MtlMaterial> library;
    std::int64_t line = 0;
    each_line(text, true, [&](std::string_view content) {
        ++line;
        LineReader at(path, line);
        std::string_view rest = content;
        std::string_view keyword = next_word(rest);
        if (keyword == "newmtl") {
            library.push_back({std::string(trimmed(rest)), std::nullopt, false});
            return;
        }
        if (keyword != "Kd" && keyword != "map_Kd") return;
        if (library.empty()) at.fail(std::string(keyword) + " before the first newmtl");
        if (keyword == "map_Kd") {
            library.back().textured = true;
            return;
        }
        std::array<double, 3> kd{};
        for (double& c : kd) c = at.number(next_word(rest), "colour component");
        library.back().kd = kd;
    });
    return library;
}

void parse_obj(std::string_view text, const std::string& path, ObjConsumer& consumer, const LibraryLoader& load) {
    ObjParser parser(path, consumer, load);
    each_line(text, true, [&](std::string_view line) { parser.parse_line(line); });
}

void read_obj(const std::string& path, ObjConsumer& consumer) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    if (!file) fatalexit("Couldn't open " + path + "\n");
    std::string folder = folder_of(path);
    LibraryLoader load = [&](const std::string& name) { return read_model_file(folder + name); };
    ObjParser parser(path, consumer, load);

    std::string carried;  // the start of a line the last piece cut
    std::unique_ptr<char[]> piece(new char[piece_size]);
    for (std::int64_t offset = 0;;) {
        std::int64_t n = file->read_at(offset, piece.get(), piece_size);
        if (n < 0) fatalexit("Couldn't read " + path + "\n");
        if (n == 0) break;
        offset += n;
        std::string_view text(piece.get(), static_cast<std::size_t>(n));
        if (!carried.empty()) {
            std::size_t end = text.find('\n');
            if (end == std::string_view::npos) {
                carried.append(text);
                if (carried.size() > max_line_length) parser.fail("line too long");
                continue;
            }
            carried.append(text.substr(0, end));
            parser.parse_line(carried);
            carried.clear();
            text.remove_prefix(end + 1);
        }
        carried = each_line(text, false, [&](std::string_view line) { parser.parse_line(line); });
        if (carried.size() > max_line_length) parser.fail("line too long");
    }
    if (!carried.empty()) parser.parse_line(carried);
}

}  // namespace interchange
