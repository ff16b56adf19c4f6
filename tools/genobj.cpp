// genobj [--hard | --material-rich] [--seed N] OUT SIZE_MB [PLACEMENTS]: writes a well-formed
// object file of about SIZE_MB megabytes for benchmarks. The same arguments
// always give the same file; another seed gives another file of the same
// shape.
//
// Both shapes hold MIP, PMP and 3DO name tables (the 3DO table lists TREE
// and four other objects), a vertex table and a record stream that opens
// with a MIP reference; PLACEMENTS (default 0) placements of TREE are
// spread evenly over the stream.
//
// The friendly shape (the default) has a vertex table of about a fifth of
// the data area laid out as a grid, and a record stream of mostly polygons
// and textured polygons of 3 to 8 corners. Like the faces of
// a real mesh, the polygons refer to vertex entries near each other, and
// the vertex entries they use move through the table as the stream goes on.
// Records of every other valid type are sprinkled in, and a few placements
// of the other objects.
//
// Every value stays far from -2^31, so no word of the vertex table and no
// word inside a body has 0x80 as its byte 3: the first record word is the
// first word with that marker, and no body word looks like a record word.
//
// The hard shape (--hard) is as legal but gives caches and fast paths
// nothing to lean on: a vertex table of about 1 MB (less in a small file),
// polygons of 3 to 8 corners whose vertex offsets are spread at random over
// the whole table, coordinates, texture words and uninterpreted values over
// the whole signed 32-bit range, and every record type mixed in, value lists
// now and then hundreds or thousands of values long. The only values left
// out are those the rules of the format forbid where they stand: a word with
// 0x80 as its byte 3 in the vertex table, and in a body a word that reads
// like a record word (mid bytes 0 and marker 0x80). Its textured polygons
// name the texture maps of a real file: a few dozen texture map numbers
// (each any value a body word may hold), so that there are at most
// 64 x 256 pairs of texture map and colour, as in the friendly shape.
//
// The material-rich shape (--material-rich) is the hard shape with a texture
// map number of its own for nearly every textured polygon: one pair of
// texture map and colour for each of them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "objfile/format.hpp"

namespace {

const std::vector<std::string> mip_names = {"GRASS", "ROAD", "ROCK", "SKY"};
const std::vector<std::string> pmp_names = {"SIGNS", "LIGHTS"};
const std::vector<std::string> tdo_names = {"TREE", "HOUSE", "LAMP", "FENCE", "BRIDGE"};
constexpr int tree_reference = -1;
constexpr int other_placements = 8;
constexpr int grid_width = 1000;
constexpr std::int64_t hard_vertex_table_bytes = 1 << 20;
constexpr int hard_texture_maps = 64;
constexpr std::uint64_t default_seed = 0x3D0F11E5ull;

enum class FileShape { friendly, hard, material_rich };

// splitmix64: small, fast and the same on every host.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1.
    std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(n)); }
    std::int32_t between(std::int32_t lo, std::int32_t hi) { return lo + below(hi - lo + 1); }
    // Any 32-bit value.
    std::int32_t any() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(next() >> 32)); }

private:
    std::uint64_t state_;
};

class Writer {
public:
    explicit Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (!file_) fail();
        buf_.reserve(capacity);
    }
    ~Writer() {
        if (file_) std::fclose(file_);
    }
    void word(std::int32_t v) {
        unsigned char b[4];
        objfile::put_le32(b, v);
        buf_.insert(buf_.end(), b, b + 4);
        written_ += 4;
        if (buf_.size() >= capacity) flush();
    }
    void record_word(int type) { word(static_cast<std::int32_t>(0x80000000u + static_cast<std::uint32_t>(type))); }
    void name(const std::string& n) {
        for (std::size_t i = 0; i < objfile::name_entry_length; ++i) buf_.push_back(i < n.size() ? n[i] : 0);
        written_ += objfile::name_entry_length;
    }
    std::int64_t written() const { return written_; }
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) fail();
        buf_.clear();
    }
    // Rewrites the header at the start of the file and closes it.
    void finish(const objfile::F3DO_HEADER& header) {
        flush();
        unsigned char raw[objfile::header_size];
        header.encode(raw);
        if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(raw, 1, sizeof raw, file_) != sizeof raw) fail();
        std::FILE* f = file_;
        file_ = nullptr;
        if (std::fclose(f) != 0) fail();
    }

private:
    static constexpr std::size_t capacity = 1 << 20;
    [[noreturn]] void fail() {
        std::perror(path_.c_str());
        std::exit(1);
    }
    std::string path_;
    std::FILE* file_;
    std::vector<char> buf_;
    std::int64_t written_ = 0;
};

class Generator {
public:
    Generator(Writer& out, std::int64_t data_budget, std::int32_t placements, FileShape shape, std::uint64_t seed)
        : out_(out),
          rnd_(seed),
          hard_(shape != FileShape::friendly),
          every_tmap_its_own_(shape == FileShape::material_rich),
          vertices_(vertex_count(data_budget, hard_)),
          stream_budget_(data_budget - std::int64_t{vertices_} * objfile::vertex_entry_size),
          placements_(placements) {
        for (int& tmap : texture_maps_) tmap = body_value();
    }

    void write_data_area() {
        for (std::int32_t i = 0; i < vertices_; ++i) vertex(i);
        stream_start_ = out_.written();
        mip_reference();  // the first record is of type 1 to 4
        while (stream_used() < stream_budget_) {
            place_due_objects();
            next_record();
        }
        while (trees_placed_ < placements_) placement(tree_reference), ++trees_placed_;
    }

private:
    static std::int32_t vertex_count(std::int64_t data_budget, bool hard) {
        std::int64_t bytes = data_budget / 5;
        if (hard) bytes = std::min(bytes, hard_vertex_table_bytes);
        return static_cast<std::int32_t>(std::max<std::int64_t>(16, bytes / objfile::vertex_entry_size));
    }

    std::int64_t stream_used() const { return out_.written() - stream_start_; }

    // A value of the whole 32-bit range for the vertex table: anything
    // without 0x80 as its byte 3.
    std::int32_t vertex_value() {
        for (;;) {
            std::int32_t v = rnd_.any();
            if ((static_cast<std::uint32_t>(v) >> 24) != objfile::marker_byte) return v;
        }
    }
    // A value of the whole 32-bit range for a body: anything that does not
    // read like a record word.
    std::int32_t body_value() {
        for (;;) {
            std::int32_t v = rnd_.any();
            if ((static_cast<std::uint32_t>(v) & 0xFFFFFF00u) != 0x80000000u) return v;
        }
    }

    void vertex(std::int32_t i) {
        out_.word(0);
        if (hard_) {
            for (int k = 0; k < 4; ++k) out_.word(vertex_value());
            return;
        }
        out_.word((i % grid_width) * 150 - 75000 + rnd_.between(-40, 40));
        out_.word(rnd_.between(-2000, 2000));
        out_.word((i / grid_width) * 150 + rnd_.between(-40, 40));
        out_.word(rnd_.below(256) | rnd_.below(256) << 16);
    }

    // Placements fall due at even steps through the stream: TREE at the
    // middles of PLACEMENTS equal parts, the other objects likewise.
    void place_due_objects() {
        if (trees_placed_ < placements_ &&
            stream_used() * placements_ >= (2 * std::int64_t{trees_placed_} + 1) * stream_budget_ / 2) {
            placement(tree_reference);
            ++trees_placed_;
        }
        if (others_placed_ < other_placements &&
            stream_used() * other_placements >= (4 * std::int64_t{others_placed_} + 1) * stream_budget_ / 4) {
            placement(-(2 + others_placed_ % static_cast<std::int32_t>(tdo_names.size() - 1)));
            ++others_placed_;
        }
    }

    void next_record() {
        static constexpr int others[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17};
        if (hard_) return next_hard_record();
        std::int32_t pick = rnd_.below(100);
        if (pick < 48) polygon(false);
        else if (pick < 96) polygon(true);
        else other_record(others[rnd_.below(static_cast<std::int32_t>(std::size(others)))]);
    }

    // Polygons of either kind, then every other type, placements of the
    // objects other than TREE among them.
    void next_hard_record() {
        static constexpr int others[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17};
        std::int32_t pick = rnd_.below(100);
        if (pick < 38) return hard_polygon(false);
        if (pick < 76) return hard_polygon(true);
        int type = others[rnd_.below(static_cast<std::int32_t>(std::size(others)))];
        if (type == 15) return placement(-(2 + rnd_.below(static_cast<std::int32_t>(tdo_names.size() - 1))));
        other_record(type);
    }

    // A polygon whose corners are anywhere in the vertex table.
    void hard_polygon(bool textured) {
        std::int32_t corners = rnd_.between(3, 8);
        out_.record_word(textured ? 2 : 1);
        if (textured) out_.word(every_tmap_its_own_ ? body_value() : texture_maps_[rnd_.below(hard_texture_maps)]);
        out_.word(rnd_.below(256));
        out_.word(corners - 1);
        for (std::int32_t c = 0; c < corners; ++c) out_.word(rnd_.below(vertices_) * objfile::vertex_entry_size);
    }

    // A polygon whose corners lie near the part of the vertex table that
    // matches its place in the stream.
    void polygon(bool textured) {
        std::int32_t corners = rnd_.between(3, 8);
        auto base = static_cast<std::int32_t>(stream_used() * vertices_ / stream_budget_);
        out_.record_word(textured ? 2 : 1);
        if (textured) out_.word(rnd_.below(64));
        out_.word(rnd_.below(256));
        out_.word(corners - 1);
        for (std::int32_t c = 0; c < corners; ++c) {
            std::int32_t index = (base + rnd_.below(grid_width + 16)) % vertices_;
            out_.word(index * objfile::vertex_entry_size);
        }
    }

    void mip_reference() {
        out_.record_word(4);
        out_.word(rnd_.below(static_cast<std::int32_t>(mip_names.size())));
        out_.word(rnd_.below(256));
        out_.word(hard_ ? body_value() : 0);
    }

    void placement(std::int32_t reference) {
        out_.record_word(15);
        if (hard_) {
            for (int i = 0; i < 6; ++i) out_.word(body_value());
            return out_.word(reference);
        }
        for (int i = 0; i < 3; ++i) out_.word(rnd_.between(-500000, 500000));
        out_.word(rnd_.below(360));
        out_.word(rnd_.between(-10, 10));
        out_.word(rnd_.between(-10, 10));
        out_.word(reference);
    }

    void opaque_values(int n) {
        for (int i = 0; i < n; ++i) out_.word(hard_ ? body_value() : rnd_.between(-100000, 100000));
    }

    // The value count of a list: mostly short, in the hard shape now and
    // then long.
    std::int32_t list_length() {
        if (hard_ && rnd_.below(20) == 0) return rnd_.between(100, 2000);
        return rnd_.below(7);
    }

    void other_record(int type) {
        switch (type) {
        case 3:
            out_.record_word(3);
            out_.word(rnd_.below(static_cast<std::int32_t>(pmp_names.size())));
            out_.word(hard_ ? body_value() : rnd_.between(1, 256));
            out_.word(hard_ ? body_value() : 0);
            return;
        case 4:
            return mip_reference();
        case 11: {
            std::int32_t count = list_length();
            out_.record_word(11);
            out_.word(count);
            return opaque_values(count);
        }
        case 16: {
            std::int32_t count = list_length();
            out_.record_word(16);
            out_.word(hard_ ? body_value() : rnd_.between(-100000, 100000));
            out_.word(count);
            return opaque_values(count);
        }
        default:
            out_.record_word(type);
            return opaque_values(*objfile::fixed_body_size(type) / 4);
        }
    }

    Writer& out_;
    Random rnd_;
    bool hard_;
    bool every_tmap_its_own_;
    std::int32_t texture_maps_[hard_texture_maps];
    std::int32_t vertices_;
    std::int64_t stream_budget_;
    std::int32_t placements_;
    std::int64_t stream_start_ = 0;
    std::int32_t trees_placed_ = 0;
    std::int32_t others_placed_ = 0;
};

bool parse_count(const char* text, long lo, long hi, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= lo && value <= hi;
}

bool parse_seed(const char* text, std::uint64_t& seed) {
    char* end = nullptr;
    seed = std::strtoull(text, &end, 0);
    return end != text && *end == '\0' && text[0] != '-';
}

struct Options {
    FileShape shape = FileShape::friendly;
    std::uint64_t seed = default_seed;
    const char* out = nullptr;
    long size_mb = 0;
    long placements = 0;
};

bool parse_options(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string option = argv[i];
        if (option == "--hard") o.shape = FileShape::hard;
        else if (option == "--material-rich") o.shape = FileShape::material_rich;
        else if (option == "--seed" && i + 1 < argc && parse_seed(argv[i + 1], o.seed)) ++i;
        else return false;
    }
    int left = argc - i;
    if (left < 2 || left > 3 || !parse_count(argv[i + 1], 1, 2000, o.size_mb) ||
        (left == 3 && !parse_count(argv[i + 2], 0, 1000000, o.placements)))
        return false;
    o.out = argv[i];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--hard | --material-rich] [--seed N] OUT SIZE_MB [PLACEMENTS]  (SIZE_MB 1 to 2000)\n",
                     argv[0]);
        return 2;
    }
    objfile::F3DO_HEADER header;
    header.mipcnt = static_cast<std::int32_t>(mip_names.size());
    header.pmpcnt = static_cast<std::int32_t>(pmp_names.size());
    header.f3docnt = static_cast<std::int32_t>(tdo_names.size());
    std::int64_t start = objfile::data_area_start(header);

    Writer out(o.out);
    for (int i = 0; i < objfile::header_size / 4; ++i) out.word(0);
    for (const auto* table : {&mip_names, &pmp_names, &tdo_names})
        for (const auto& n : *table) out.name(n);
    Generator(out, o.size_mb * 1048576 - start, static_cast<std::int32_t>(o.placements), o.shape, o.seed)
        .write_data_area();
    header.length1 = static_cast<std::int32_t>(out.written() - start);
    out.finish(header);
    return 0;
}
