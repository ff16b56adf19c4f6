#include "interchange/obj_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <thread>

#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "objfile/ordered_work.hpp"
#include "interchange/model_files.hpp"

namespace interchange {

namespace {

using objfile::fatalexit;

// Pieces the model is read in; a line may be longer, up to the limit.
constexpr std::size_t piece_size = 1 << 20;
constexpr std::size_t max_line_length = 64 << 20;
// A model is read in chunks of whole lines of about a piece each, by a few
// threads once it is large enough to pay; chunks wait to be handed on while
// each thread reads one.
constexpr std::size_t chunk_bytes = piece_size;
constexpr std::int64_t threaded_size = 8 * static_cast<std::int64_t>(chunk_bytes);
constexpr unsigned max_threads = 4;
constexpr std::size_t chunks_waiting = 2;
// Chunks of a mapped model between two releases of its pages read.
constexpr std::size_t chunks_between_releases = 32;
// The materials of `usemtl` lines are announced to the consumer this many
// lines ahead, for it to fetch what it keeps of them.
constexpr std::size_t materials_ahead = 16;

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

enum class NumberFault { none, missing, out_of_range, not_a_number, not_finite };

// Reads the number `word` into `value`: what std::from_chars reads, whole,
// after an optional '+', finite.
NumberFault read_number(std::string_view word, double& value) {
    if (word.empty()) return NumberFault::missing;
    const char* begin = word.data();
    const char* end = word.data() + word.size();
    if (*begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc::result_out_of_range) return NumberFault::out_of_range;
    if (ec != std::errc() || ptr != end) return NumberFault::not_a_number;
    if (!std::isfinite(value)) return NumberFault::not_finite;
    return NumberFault::none;
}

// The integer `text` is, as std::from_chars reads one, whole; nullopt when
// it is none or out of range. An index has a few digits, which are added
// up here; a long number is left to the library.
std::optional<std::int64_t> integer_of(std::string_view text) {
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

// Where the first '/' of a corner's word is; npos for none. The words are
// short, too short for a library search to pay.
std::size_t slash_in(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i)
        if (word[i] == '/') return i;
    return std::string_view::npos;
}

// The 0-based number of the item that the index `value` (1-based, or
// negative counting back from the last) names among `count`; -1 for none.
std::int64_t item_of(std::int64_t value, std::int64_t count) {
    std::int64_t number = value > 0 ? value - 1 : count + value;
    if (value == 0 || number < 0 || number >= count) return -1;
    return number;
}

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

// A chunk of a model's text, whole lines of it, and what its lines hold as
// far as that does not depend on the lines before: the numbers of its `v`
// and `vt` lines, the indices of its faces as written (a texture index of
// 0 for none), the names of its `usemtl` lines. A line that needs the
// lines before it to be read (a `mtllib`) or that has a fault is marked
// to be read by itself, in order.
struct ObjChunk {
    enum class Kind : std::uint8_t { position, texcoord, face, material, by_itself };
    struct Line {
        std::size_t start;  // of the line in `text`; of the name in `names` for a material
        std::size_t size;
        std::int64_t number;  // within the chunk, from 1
        std::uint32_t corners;
        Kind kind;
    };
    // The lines: those of a mapped file, or a copy of them.
    std::string_view mapped;
    std::string copy;
    std::int64_t lines = 0;
    std::vector<Line> kept;
    std::vector<double> numbers;        // 3 of each position, 2 of each texcoord
    std::vector<std::int64_t> indices;  // a vertex and a texture index of each corner
    // The names of the `usemtl` lines one after the other, read in turn
    // with the lines, and their std::hash.
    std::string names;
    std::vector<std::size_t> material_hashes;

    std::string_view text() const { return copy.empty() ? mapped : copy; }
};

// Reads the lines of a chunk as far as they can be read apart from the
// lines before them.
class ChunkParser {
public:
    ObjChunk run(ObjChunk& job) {
        ObjChunk chunk = std::move(job);
        std::string_view text = chunk.text();
        each_line(text, true, [&](std::string_view line) {
            ++chunk.lines;
            parse_line(chunk, line, static_cast<std::size_t>(line.data() - text.data()));
        });
        return chunk;
    }

private:
    static void parse_line(ObjChunk& chunk, std::string_view text, std::size_t start) {
        std::string_view rest = text;
        std::string_view keyword = next_word(rest);
        bool read = true;
        if (keyword.size() == 1) {
            if (keyword[0] == 'v') read = values(chunk, rest, 3, 3, ObjChunk::Kind::position);
            else if (keyword[0] == 'f') read = face(chunk, rest, start, text.size());
        } else if (keyword == "vt") {
            read = values(chunk, rest, 1, 2, ObjChunk::Kind::texcoord);
        } else if (keyword == "usemtl") {
            std::string_view name = trimmed(rest);
            chunk.material_hashes.push_back(std::hash<std::string_view>()(name));
            keep(chunk, ObjChunk::Kind::material, chunk.names.size(), name.size());
            chunk.names.append(name);
        } else if (keyword == "mtllib") {
            read = false;
        }
        if (!read) keep(chunk, ObjChunk::Kind::by_itself, start, text.size());
    }

    static void keep(ObjChunk& chunk, ObjChunk::Kind kind, std::size_t start = 0, std::size_t size = 0,
                     std::uint32_t corners = 0) {
        chunk.kept.push_back({start, size, chunk.lines, corners, kind});
    }

    // Whether the words of `rest` are `count` numbers (or `least` of them
    // and more), kept in `values`.
    static bool numbers(std::string_view rest, double* values, std::size_t least, std::size_t count) {
        std::size_t i = 0;
        for (; i < count; ++i) {
            std::string_view word = next_word(rest);
            if (word.empty() && i >= least) break;
            if (read_number(word, values[i]) != NumberFault::none) return false;
        }
        double ignored = 0;
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest))
            if (read_number(word, ignored) != NumberFault::none) return false;
        return true;
    }

    // A `v` line's 3 numbers, or a `vt` line's 1 or 2, kept as `count`.
    static bool values(ObjChunk& chunk, std::string_view rest, std::size_t least, std::size_t count,
                       ObjChunk::Kind kind) {
        double kept[3]{};
        if (!numbers(rest, kept, least, count)) return false;
        chunk.numbers.insert(chunk.numbers.end(), kept, kept + count);
        keep(chunk, kind);
        return true;
    }

    // An index of 0 names nothing, whatever came before.
    static bool face(ObjChunk& chunk, std::string_view rest, std::size_t start, std::size_t size) {
        std::size_t before = chunk.indices.size();
        std::uint32_t corners = 0;
        for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest), ++corners) {
            std::size_t slash = slash_in(word);
            auto position = integer_of(word.substr(0, slash));
            std::optional<std::int64_t> texcoord = std::nullopt;
            if (slash != std::string_view::npos) {
                std::string_view after = word.substr(slash + 1);
                std::string_view tex = after.substr(0, slash_in(after));
                if (!tex.empty()) texcoord = integer_of(tex);
                if (!tex.empty() && (!texcoord || *texcoord == 0)) return undone(chunk, before);
            }
            if (!position || *position == 0) return undone(chunk, before);
            chunk.indices.push_back(*position);
            chunk.indices.push_back(texcoord.value_or(0));
        }
        if (corners < 3) return undone(chunk, before);
        keep(chunk, ObjChunk::Kind::face, start, size, corners);
        return true;
    }

    static bool undone(ObjChunk& chunk, std::size_t indices) {
        chunk.indices.resize(indices);
        return false;
    }
};

class LineReader {
public:
    LineReader(std::string path, std::int64_t line) : path_(std::move(path)), line_(line) {}
    [[noreturn]] void fail(const std::string& what) const {
        fatalexit(path_ + ":" + std::to_string(line_) + ": " + what + "\n");
    }
    std::int64_t line() const { return line_; }

    double number(std::string_view word, const char* what) const {
        double value = 0;
        switch (read_number(word, value)) {
        case NumberFault::none: return value;
        case NumberFault::missing: fail(std::string("missing ") + what);
        case NumberFault::out_of_range: fail(std::string(what) + " " + std::string(word) + " is out of range");
        case NumberFault::not_a_number: fail(std::string(what) + " " + std::string(word) + " is not a number");
        case NumberFault::not_finite: fail(std::string(what) + " " + std::string(word) + " is not a finite number");
        }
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
        if (keyword == "usemtl") return use_material(trimmed(rest));
        if (keyword == "mtllib") return library(trimmed(rest));
    }

    // Hands on what the lines of `chunk` hold, which follow the lines read
    // so far.
    void replay(const ObjChunk& chunk) {
        std::int64_t first = line_;
        std::string_view text = chunk.text();
        const double* number = chunk.numbers.data();
        const std::int64_t* index = chunk.indices.data();
        std::size_t next_material = 0;
        for (std::size_t i = 0; i < std::min(materials_ahead, chunk.material_hashes.size()); ++i)
            consumer_.expect_material(chunk.material_hashes[i]);
        for (const ObjChunk::Line& kept : chunk.kept) {
            line_ = first + kept.number;
            switch (kept.kind) {
            case ObjChunk::Kind::position:
                ++positions_;
                consumer_.position({number[0], number[1], number[2]}, line_);
                number += 3;
                break;
            case ObjChunk::Kind::texcoord:
                ++texcoords_;
                consumer_.texcoord({number[0], number[1]}, line_);
                number += 2;
                break;
            case ObjChunk::Kind::face:
                replay_face(kept.corners, index, text.substr(kept.start, kept.size));
                index += 2 * kept.corners;
                break;
            case ObjChunk::Kind::material:
                if (next_material + materials_ahead < chunk.material_hashes.size())
                    consumer_.expect_material(chunk.material_hashes[next_material + materials_ahead]);
                consumer_.use_material(std::string_view(chunk.names).substr(kept.start, kept.size),
                                       chunk.material_hashes[next_material++], line_);
                break;
            case ObjChunk::Kind::by_itself:
                --line_;
                parse_line(text.substr(kept.start, kept.size));
                break;
            }
        }
        line_ = first + chunk.lines;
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

    // A 1-based index, or a negative one counting back from the last of
    // `count` items, as a 0-based number.
    std::int64_t index(std::string_view text, std::int64_t count, const char* what) const {
        auto parsed = integer_of(text);
        if (!parsed) fail(std::string("bad ") + what + " index \"" + std::string(text) + "\"");
        std::int64_t number = item_of(*parsed, count);
        if (number < 0)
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

    // A face of `count` corners whose indices as written are at `index`,
    // read from `line`; a face whose indices name no vertex or texture
    // coordinates read so far is read from its line, for the message.
    void replay_face(std::uint32_t count, const std::int64_t* index, std::string_view line) {
        corners_.clear();
        for (std::uint32_t i = 0; i < count; ++i, index += 2) {
            ObjCorner corner{item_of(index[0], positions_), -1};
            if (index[1] != 0) corner.texcoord = item_of(index[1], texcoords_);
            if (corner.position < 0 || (index[1] != 0 && corner.texcoord < 0)) {
                --line_;
                return parse_line(line);
            }
            corners_.push_back(corner);
        }
        consumer_.face(corners_, line_);
    }

    void use_material(std::string_view name) { consumer_.use_material(name, std::hash<std::string_view>()(name), line_); }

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

// Chunks of a model's text read side by side by a few threads (or by the
// reading thread alone), and handed on to the parser in order.
class ChunkedParse {
public:
    ChunkedParse(ObjParser& parser, unsigned threads) : parser_(parser), max_pending_(threads + chunks_waiting) {
        if (threads > 0)
            work_ = std::make_unique<objfile::OrderedWork<ChunkParser, ObjChunk, ObjChunk>>(
                threads, [] { return std::make_unique<ChunkParser>(); });
    }

    // The next chunk, of whole lines (the last one may lack its end), a
    // copy of them or a part of a mapped file.
    void add(std::string text) {
        ObjChunk chunk;
        chunk.copy = std::move(text);
        add(std::move(chunk));
    }
    void add(std::string_view mapped) {
        ObjChunk chunk;
        chunk.mapped = mapped;
        add(std::move(chunk));
    }

    // Hands on the chunks not handed on yet.
    void finish() {
        while (work_ && work_->pending() > 0) parser_.replay(work_->next());
    }

private:
    void add(ObjChunk chunk) {
        if (!work_) {
            parser_.replay(ChunkParser().run(chunk));
            return;
        }
        if (work_->pending() >= max_pending_) parser_.replay(work_->next());
        work_->submit(std::move(chunk));
    }

    ObjParser& parser_;
    std::size_t max_pending_;
    std::unique_ptr<objfile::OrderedWork<ChunkParser, ObjChunk, ObjChunk>> work_;
};

// The threads that read a model of `size` bytes beside the reading one:
// none for a small one.
unsigned threads_for(std::int64_t size) {
    unsigned processors = std::thread::hardware_concurrency();
    if (processors < 2 || size < threaded_size) return 0;
    return std::min(max_threads, processors);
}

// Where the first line of `text` from `start` to `end` begins that is too
// long, as reading the file in pieces finds it: whose unended part at the
// end of a piece (or of the file) is longer than the limit; nullopt for
// none.
std::optional<std::size_t> too_long_line(std::string_view text, std::size_t start, std::size_t end) {
    for (std::size_t line = start; line < end;) {
        std::size_t line_end = std::min(text.find('\n', line), text.size());
        std::size_t piece_end = std::min((line + max_line_length) / piece_size * piece_size + piece_size, text.size());
        if (line_end - line > max_line_length && piece_end > line + max_line_length && piece_end <= line_end)
            return line;
        line = line_end + 1;
    }
    return std::nullopt;
}

// Reads the model `text`, a mapped file, in chunks, the pages of the
// chunks read let go now and then.
void read_mapped(const objfile::FileView& file, ObjParser& parser, ChunkedParse& chunks) {
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    std::size_t chunks_added = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.size();
        if (text.size() - start > chunk_bytes) end = std::min(text.find('\n', start + chunk_bytes - 1), text.size() - 1) + 1;
        if (end - start > max_line_length) {
            if (auto line = too_long_line(text, start, end)) {
                chunks.add(text.substr(start, *line - start));
                chunks.finish();
                parser.fail("line too long");
            }
        }
        chunks.add(text.substr(start, end - start));
        start = end;
        if (++chunks_added % chunks_between_releases == 0) file.release_pages();
    }
    chunks.finish();
}

// The first `size` bytes of `text`, taken off it.
std::string lines_cut_off(std::string& text, std::size_t& size) {
    std::string rest = text.substr(size);
    text.resize(size);
    std::swap(text, rest);
    size = 0;
    return rest;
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

void parse_obj(std::string_view text, const std::string& path, ObjConsumer& consumer, const LibraryLoader& load,
               ObjSplit split) {
    ObjParser parser(path, consumer, load);
    ChunkedParse chunks(parser, split.threads);
    std::size_t least = std::max<std::size_t>(split.chunk_bytes, 1);
    while (!text.empty()) {
        std::size_t end = text.size();
        if (least < text.size()) {
            std::size_t line_end = text.find('\n', least - 1);
            if (line_end != std::string_view::npos) end = line_end + 1;
        }
        chunks.add(std::string(text.substr(0, end)));
        text.remove_prefix(end);
    }
    chunks.finish();
}

void read_obj(const std::string& path, ObjConsumer& consumer) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    if (!file) fatalexit("Couldn't open " + path + "\n");
    std::string folder = folder_of(path);
    LibraryLoader load = [&](const std::string& name) { return read_model_file(folder + name); };
    ObjParser parser(path, consumer, load);
    unsigned threads = threads_for(file->size());
    // The mapping outlives the threads that read it, however the reading ends.
    std::unique_ptr<objfile::FileView> view;
    if (threads > 0) view = file->map(file->size());
    ChunkedParse chunks(parser, threads);
    if (view) return read_mapped(*view, parser, chunks);

    // The text read and not handed on: whole lines, then the start of a
    // line the last piece cut. A fault of the reading comes after those of
    // the lines before it.
    std::string text;
    std::size_t whole = 0;
    auto fail_after_lines = [&](auto fail) {
        chunks.add(lines_cut_off(text, whole));
        chunks.finish();
        fail();
    };
    for (std::int64_t offset = 0;;) {
        std::size_t used = text.size();
        text.resize(used + piece_size);
        std::int64_t n = file->read_at(offset, text.data() + used, piece_size);
        text.resize(used + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        if (n < 0) fail_after_lines([&] { fatalexit("Couldn't read " + path + "\n"); });
        if (n == 0) break;
        offset += n;
        for (std::size_t i = text.size(); i > used; --i)
            if (text[i - 1] == '\n') {
                whole = i;
                break;
            }
        if (text.size() - whole > max_line_length) fail_after_lines([&] { parser.fail("line too long"); });
        if (whole >= chunk_bytes) {
            chunks.add(lines_cut_off(text, whole));
            text.reserve(chunk_bytes + piece_size);
        }
    }
    chunks.add(std::move(text));
    chunks.finish();
}

}  // namespace interchange
