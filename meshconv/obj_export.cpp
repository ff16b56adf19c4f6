#include "meshconv/obj_export.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "interchange/numbers.hpp"
#include "meshconv/blocks.hpp"
#include "meshconv/export_files.hpp"
#include "meshconv/mesh_model.hpp"
#include "meshconv/object_input.hpp"
#include "meshconv/threedv.hpp"
#include "objfile/decimal.hpp"
#include "objfile/fatal.hpp"
#include "objfile/version.hpp"

namespace meshconv {

namespace {

using interchange::put_double;
using interchange::put_scaled;
using interchange::put_unsigned;

// A line of a tag and its values, each written by `put`.
template <class T, class Put>
void put_line(objfile::OutBuffer& out, std::string_view tag, std::initializer_list<T> values, Put put) {
    out.put(tag);
    for (T value : values) {
        out.put(' ');
        put(out, value);
    }
    out.put('\n');
}

void put_integer(objfile::OutBuffer& out, std::int32_t value) { out.put_int(value); }

// MaterialKey::name(), written without building it.
void put_material_name(objfile::OutBuffer& out, const MaterialKey& key) {
    if (key.textured) {
        out.put("tmap_");
        out.put_int(key.tmap);
        out.put('_');
    }
    out.put("colour_");
    put_unsigned(out, key.colour);
}

// The length of MaterialKey::name().
std::size_t material_name_length(const MaterialKey& key) {
    std::size_t n = 7 + static_cast<std::size_t>(objfile::decimal_digits(key.colour));  // "colour_"
    if (!key.textured) return n;
    char text[16];
    return n + 6 + static_cast<std::size_t>(std::to_chars(text, text + sizeof text, key.tmap).ptr - text);
}

// The length of "%d" of `value`.
std::int64_t integer_length(std::int32_t value) {
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    return (value < 0 ? 1 : 0) + objfile::decimal_digits(magnitude);
}

// The length of put_scaled's text of `value`.
std::int64_t scaled_length(std::int32_t value) {
    constexpr std::uint32_t scale = 100000;
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) magnitude = 0u - magnitude;
    std::int64_t n = (value < 0 ? 1 : 0) + objfile::decimal_digits(magnitude / scale);
    std::uint32_t fraction = magnitude % scale;
    if (fraction == 0) return n;
    // The point and the fraction's five digits but its trailing zeros.
    int digits = 5;
    for (; fraction % 10 == 0; fraction /= 10) --digits;
    return n + 1 + digits;
}

// "%u" of a vertex number, inline: every corner has one or two.
inline void put_number(objfile::OutBuffer& out, std::uint32_t value) {
    int digits = objfile::decimal_digits(value);
    objfile::put_digits(out.reserve(10) + digits, value);
    out.commit(static_cast<std::size_t>(digits));
}

constexpr std::uint32_t no_material = 0xFFFFFFFFu;

// A place between two faces where the first walk read a record word: the
// vertex lines and face lines before it take `vertex_bytes` and
// `face_bytes`, `v` lines are `v_lines`, the last face line is of
// `material`.
struct LinesStop {
    std::int64_t input;
    std::int64_t vertex_bytes, face_bytes;
    ModelCounts counts;
    std::uint32_t v_lines;
    std::uint32_t material;
};

// The vertex lines: a `v` line for each vertex entry as it first appears,
// shared by its untextured and textured vertices (and a line of its own for
// a corner that repeats an entry in its face), and a `vt` line for each
// textured vertex.
void put_vertex_lines(objfile::OutBuffer& out, bool textured, const objfile::VertexEntry& entry, bool twin) {
    if (!twin) put_line(out, "v", {entry.x, entry.y, entry.z}, put_scaled);
    if (textured) put_line(out, "vt", {texture_u(entry), texture_v(entry)}, put_integer);
}

// The vertices of a vertex entry, as an untextured and as a textured
// corner (by kind, 0 and 1): the number of the `v` line each one uses and
// its number among the vertices of its kind (a textured one's is the number
// of its `vt` line), each + 1, 0 while there is none.
struct ObjVertexUses {
    std::uint32_t v_line[2] = {0, 0};
    std::uint32_t kind_number[2] = {0, 0};

    bool has(int kind) const { return kind_number[kind] != 0; }
};

// The length of the text of a corner that uses a vertex of an entry, by
// kind; 0 while the entry has no vertex of that kind. The first walk looks
// at it for every corner: it is kept apart from the larger ObjVertexUses,
// so that more of it stays in the processor's cache.
struct CornerTextLengths {
    std::uint8_t length[2] = {0, 0};
};

// The length of a corner's text: " V" or " V/T".
std::uint8_t corner_text_length(std::uint32_t v_line, std::uint32_t kind_number, int kind) {
    int n = 1 + objfile::decimal_digits(v_line + 1);
    if (kind == 1) n += 1 + objfile::decimal_digits(kind_number + 1);
    return static_cast<std::uint8_t>(n);
}

// The vertex entries the corners of a face have used so far, looked
// through one by one while the face is short.
class FacePositions {
public:
    // Clearing a hash set costs as much as its buckets, which stay grown
    // after a large face: only a set in use is cleared.
    void clear() {
        few_.clear();
        if (!many_.empty()) many_.clear();
    }
    bool has(std::int64_t position) const {
        if (!many_.empty()) return many_.contains(position);
        for (std::int64_t p : few_)
            if (p == position) return true;
        return false;
    }
    void add(std::int64_t position) {
        if (many_.empty() && few_.size() < few) {
            few_.push_back(position);
            return;
        }
        if (many_.empty()) many_.insert(few_.begin(), few_.end());
        many_.insert(position);
    }

private:
    static constexpr std::size_t few = 32;
    std::vector<std::int64_t> few_;
    std::unordered_set<std::int64_t> many_;
};

// The first walk numbers the vertices and their `v` lines and measures the
// vertex lines and the face lines, with places about every `stride` bytes
// of input (the first at the first record) where the second walk, which
// writes them, can be split. Vertices are numbered in the order they
// appear (see mesh_model.hpp): a corner that repeats an entry in its face
// has a vertex of its own, faces of fewer than 3 corners are left out. It
// keeps the vertices of every entry for the second walk.
class ObjFirstWalk {
public:
    explicit ObjFirstWalk(std::int64_t stride) : stride_(stride) {}

    // The record pass's side (see record_pass.hpp).
    void vertex_table(objfile::BufferedFile&, std::int64_t start, std::int64_t end) {
        uses_.cover(start, end);
        corner_lengths_.cover(start, end);
    }
    void textured_face(std::int32_t reference) { next_kind_.textured_face(reference); }
    void face(std::int32_t colour, std::int64_t corners) {
        auto key = next_kind_.start(colour, corners, counts_.faces, counts_.short_faces);
        keep_ = key.has_value();
        if (!keep_) return;
        kind_ = key->textured ? 1 : 0;
        in_face_.clear();
        std::uint32_t material = material_id(*key);
        if (material != material_) {
            face_bytes_ += 8 + static_cast<std::int64_t>(material_name_length(*key));  // "usemtl NAME\n"
            material_ = material;
        }
        ++face_bytes_;  // "f"
    }
    void corner() {}
    // A corner whose vertex exists needs no look at its entry.
    bool vertex_line_at(std::int64_t position) {
        if (!keep_ || in_face_.has(position)) return false;
        std::uint8_t length = corner_lengths_.at(position).length[kind_];
        if (length == 0) return false;
        in_face_.add(position);
        face_bytes_ += length;
        return true;
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& entry) {
        if (!keep_) return;
        // A repeat within one face has its vertex to itself.
        ObjVertexUses* uses = in_face_.has(position) ? nullptr : &uses_.at(position);
        // Numbers + 1 are kept in 32 bits.
        if (counts_.vertices >= std::numeric_limits<std::uint32_t>::max() - 1)
            objfile::fatalexit(too_many_vertices_error);
        ++counts_.vertices;
        std::uint32_t kind_number = counts_.kind_count[kind_]++;
        // The entry's vertex of the other kind shares its `v` line.
        int other = 1 - kind_;
        bool twin = uses && uses->has(other);
        std::uint32_t v_line = twin ? uses->v_line[other] - 1 : v_lines_++;
        // "v X Y Z\n"
        if (!twin) vertex_bytes_ += 5 + scaled_length(entry.x) + scaled_length(entry.y) + scaled_length(entry.z);
        // "vt U V\n"
        if (kind_ == 1) vertex_bytes_ += 5 + integer_length(texture_u(entry)) + integer_length(texture_v(entry));
        std::uint8_t length = corner_text_length(v_line, kind_number, kind_);
        face_bytes_ += length;
        if (!uses) return;
        in_face_.add(position);
        uses->v_line[kind_] = v_line + 1;
        uses->kind_number[kind_] = kind_number + 1;
        corner_lengths_.at(position).length[kind_] = length;
    }
    void face_end() {
        if (keep_) ++face_bytes_;
    }
    void record_at(std::int64_t position, std::int64_t, std::int64_t) {
        if (position < next_stop_) return;
        if (stops_.size() == max_stops) {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < stops_.size(); k += 2) stops_[kept++] = stops_[k];
            stops_.resize(kept);
            stride_ *= 2;
        }
        stops_.push_back(here(position));
        next_stop_ = stride_ > 0 ? position + stride_ : std::numeric_limits<std::int64_t>::max();
    }

    // The places, then the end of a walk that ended at `input_end`; none
    // when the walk found no record.
    std::vector<LinesStop> stops(std::int64_t input_end) const {
        std::vector<LinesStop> points = stops_;
        if (!points.empty()) points.push_back(here(input_end));
        return points;
    }
    std::int64_t short_faces() const { return counts_.short_faces; }
    // The materials, taken out (with no room kept for more).
    Materials take_materials() {
        materials_.shrink_to_fit();
        return std::move(materials_);
    }
    // The vertices of every entry, taken out once the walk is done; the
    // lengths of the corners' text go with the walk.
    EntryTable<ObjVertexUses> take_uses() {
        corner_lengths_ = {};
        return std::move(uses_);
    }

private:
    LinesStop here(std::int64_t position) const {
        ModelCounts counts = counts_;
        counts.materials = static_cast<std::uint32_t>(materials_.size());
        return {position, vertex_bytes_, face_bytes_, counts, v_lines_, material_};
    }
    std::uint32_t material_id(const MaterialKey& key) {
        // Faces of one material often follow each other.
        if (material_ != no_material && key == last_key_) return material_;
        last_key_ = key;
        return materials_.id(key);
    }

    // At most this many places: beyond, every other one is dropped and the
    // stride doubled, so that the list stays small at any file size.
    static constexpr std::size_t max_stops = 1024;

    EntryTable<ObjVertexUses> uses_;
    EntryTable<CornerTextLengths> corner_lengths_;
    Materials materials_;
    MaterialKey last_key_;
    NextFaceKind next_kind_;
    ModelCounts counts_;
    std::uint32_t v_lines_ = 0;
    std::uint32_t material_ = no_material;  // of the last face kept
    int kind_ = 0;
    bool keep_ = false;
    FacePositions in_face_;
    std::int64_t vertex_bytes_ = 0, face_bytes_ = 0;
    std::int64_t stride_;
    std::int64_t next_stop_ = 0;
    std::vector<LinesStop> stops_;
};

// What the second walk takes from the first: the materials and the
// vertices of every entry.
struct FirstWalk {
    const Materials& materials;
    const EntryTable<ObjVertexUses>& uses;
};

// The second walk over a part, from one place of the first walk to the
// next, writes the part's vertex lines into `vertices` and its faces into
// `faces`, with the vertices numbered as the first walk numbered them
// (from 1): a corner's `v` line and, for a textured one, its `vt` line.
// Parts can be written side by side: each vertex's numbers are read from
// the first walk's table (the vertices of an entry are those made at its
// first use), and a vertex made in the part is known by its number, not
// yet counted where the part starts. Numbers that do not fit the counts
// mean that the file changed.
class ObjPartLines {
public:
    ObjPartLines(objfile::OutBuffer& vertices, objfile::OutBuffer& faces, const FirstWalk& first,
                 const LinesStop& start)
        : vertices_(vertices), faces_(faces), first_(first), counts_(start.counts), v_lines_(start.v_lines),
          material_(start.material), materials_(first.materials, start.counts.materials) {}

    void textured_face(std::int32_t reference) { next_kind_.textured_face(reference); }
    void face(std::int32_t colour, std::int64_t corners) {
        auto key = next_kind_.start(colour, corners, counts_.faces, counts_.short_faces);
        keep_ = key.has_value();
        if (!keep_) return;
        kind_ = key->textured ? 1 : 0;
        in_face_.clear();
        std::uint32_t material = material_id(*key);
        if (material != material_) {
            faces_.put("usemtl ");
            put_material_name(faces_, *key);
            faces_.put('\n');
            material_ = material;
        }
        faces_.put('f');
    }
    void corner() {}
    bool vertex_line_at(std::int64_t position) {
        if (!keep_ || in_face_.has(position)) return false;
        const ObjVertexUses& uses = known_uses(position);
        std::uint32_t kind_number = uses.kind_number[kind_] - 1;
        // The vertex is made here: the entry is needed.
        if (kind_number >= counts_.kind_count[kind_]) return false;
        in_face_.add(position);
        put_corner(uses.v_line[kind_] - 1, kind_number);
        return true;
    }
    void vertex_line(std::int64_t position, const objfile::VertexEntry& entry) {
        if (!keep_) return;
        // A repeat within one face has its vertex to itself.
        const ObjVertexUses* uses = nullptr;
        if (!in_face_.has(position)) {
            uses = &known_uses(position);
            if (uses->kind_number[kind_] - 1 != counts_.kind_count[kind_]) objfile::fatalexit(changed_input_error);
            in_face_.add(position);
        }
        if (counts_.vertices >= std::numeric_limits<std::uint32_t>::max() - 1)
            objfile::fatalexit(too_many_vertices_error);
        ++counts_.vertices;
        std::uint32_t kind_number = counts_.kind_count[kind_]++;
        // The other kind's vertex shares the line if it was made before.
        int other = 1 - kind_;
        bool twin = uses && uses->has(other) && uses->kind_number[other] - 1 < counts_.kind_count[other];
        std::uint32_t v_line = twin ? uses->v_line[other] - 1 : v_lines_++;
        if (uses && uses->v_line[kind_] - 1 != v_line) objfile::fatalexit(changed_input_error);
        put_vertex_lines(vertices_, kind_ == 1, entry, twin);
        put_corner(v_line, kind_number);
    }
    void face_end() {
        if (keep_) faces_.put('\n');
    }

    // Whether the part ended where the first walk's next place `end` says,
    // as it does if the file is as it was.
    bool ends_as(const LinesStop& end) const { return counts_ == end.counts && v_lines_ == end.v_lines; }

private:
    void put_corner(std::uint32_t v_line, std::uint32_t kind_number) {
        // Numbers + 1 fit 32 bits: the walks keep them so.
        faces_.put(' ');
        put_number(faces_, v_line + 1);
        if (kind_ == 0) return;
        faces_.put('/');
        put_number(faces_, kind_number + 1);
    }

    std::uint32_t material_id(const MaterialKey& key) {
        std::uint32_t id = materials_.id(key);
        counts_.materials = materials_.met();
        return id;
    }

    // The vertices the first walk made of the entry at `position`, one of
    // them of the kind of the face.
    const ObjVertexUses& known_uses(std::int64_t position) const {
        const ObjVertexUses* uses = first_.uses.find(position);
        if (!uses || !uses->has(kind_)) objfile::fatalexit(changed_input_error);
        return *uses;
    }

    objfile::OutBuffer& vertices_;
    objfile::OutBuffer& faces_;
    const FirstWalk& first_;
    ModelCounts counts_;
    std::uint32_t v_lines_;
    std::uint32_t material_;  // of the last face written
    MaterialsMetAgain materials_;
    NextFaceKind next_kind_;
    int kind_ = 0;
    bool keep_ = false;
    FacePositions in_face_;
};

// The stretch of the second walk between two places, and where its vertex
// lines and face lines go.
struct LinesPart {
    LinesStop from, to;
    std::int64_t vertices_at, faces_at;  // file positions
};

// Writes part after part of the lines, with buffers of its own.
class LinesPartWriter {
public:
    LinesPartWriter(const ObjectInput& input, int fd, const FirstWalk& first, const std::string& error)
        : input_(input), fd_(fd), first_(first), error_(error) {}
    ~LinesPartWriter() { buffers_.release(); }
    LinesPartWriter(const LinesPartWriter&) = delete;
    LinesPartWriter& operator=(const LinesPartWriter&) = delete;

    bool run(const LinesPart& part) {
        RegionSink vertex_sink(fd_, part.vertices_at, part.to.vertex_bytes - part.from.vertex_bytes,
                               changed_input_error);
        objfile::OutBuffer vertices(vertex_sink, error_, buffer_size, objfile::OutBuffer::Writing::by_caller);
        RegionSink face_sink(fd_, part.faces_at, part.to.face_bytes - part.from.face_bytes, changed_input_error);
        objfile::OutBuffer faces(face_sink, error_, buffer_size, objfile::OutBuffer::Writing::by_caller);
        ObjPartLines lines(vertices, faces, first_, part.from);
        RecordPass<ObjPartLines> pass(*input_.fd, input_.vpos, buffers_, lines);
        pass.walk(part.from.input, part.to.input);
        vertices.flush();
        faces.flush();
        if (!vertex_sink.full() || !face_sink.full() || !lines.ends_as(part.to)) objfile::fatalexit(changed_input_error);
        return true;
    }

private:
    // Several writers may work at once: their buffers stay small.
    static constexpr std::size_t buffer_size = 64 * 1024;

    const ObjectInput& input_;
    int fd_;
    const FirstWalk& first_;
    const std::string& error_;
    RecordBuffers buffers_;
};

// Writes the lines between the places of `stops`, the vertex lines from file
// position `vertices_at` of `fd` and the face lines after them, part after
// part, side by side where the object file is mapped; a failure is that of
// the first part in the file that fails.
void write_line_parts(const ObjectInput& input, int fd, std::int64_t vertices_at, const std::vector<LinesStop>& stops,
                      const FirstWalk& first, unsigned threads, const std::string& error) {
    std::size_t parts = stops.empty() ? 0 : stops.size() - 1;
    std::int64_t faces_at = vertices_at + (stops.empty() ? 0 : stops.back().vertex_bytes);
    auto part = [&](std::size_t k) {
        return LinesPart{stops[k], stops[k + 1], vertices_at + stops[k].vertex_bytes, faces_at + stops[k].face_bytes};
    };
    write_in_parts(
        parts, threads, input.fd->is_mapped(),
        [&] { return std::make_unique<LinesPartWriter>(input, fd, first, error); }, part);
}

void write_materials(objfile::OutBuffer& out, const Materials& materials) {
    out.put("# meshtools ");
    out.put(objfile::meshtools_version);
    out.put('\n');
    // A mesh may have a material for nearly every face, but only 256 colours.
    std::vector<std::string> colour_lines;
    for (int colour = 0; colour < 256; ++colour) {
        Colour c = colour_of(colour);
        objfile::StringSink line;
        objfile::OutBuffer text(line, std::string(), 128);
        put_line(text, "Kd", {c.red, c.green, c.blue}, put_double);
        text.flush();
        colour_lines.push_back(std::move(line.text));
    }
    for (std::uint32_t id = 0; id < materials.size(); ++id) {
        MaterialKey key = materials.key(id);
        out.put("newmtl ");
        put_material_name(out, key);
        out.put('\n');
        out.put(colour_lines[key.colour]);
    }
}

// Writers of the OBJ file's parts at most: their buffers are small, and
// with a table lookup for nearly every corner each one gains.
constexpr unsigned max_writers = 8;

// The split for an object file of `length` bytes: the parts of the 3DV
// conversion's, written by as many writers as the machine has processors
// for, up to max_writers.
WriteSplit obj_write_split(std::int64_t length) {
    WriteSplit split = write_split(length);
    if (split.threads > 1) split.threads = std::min(max_writers, std::thread::hardware_concurrency());
    return split;
}

std::string file_name_of(const std::string& path) { return path.substr(directory_part(path).size()); }

}  // namespace

void export_obj(const Options& options, std::optional<WriteSplit> split, objfile::Sink& err) {
    const std::string& obj_path = options.output;
    const std::string mtl_path = material_library_path(obj_path);
    ObjectInput input;
    input.open(options.input);
    refuse_unfit_output(options.input, obj_path, Format::obj);
    refuse_unfit_output(options.input, mtl_path, Format::obj);
    auto obj_file = create_export(obj_path);
    auto mtl_file = create_export(mtl_path);
    input.read_header();
    if (!split) split = obj_write_split(input.fd->size());

    objfile::FdSink obj_sink(obj_file->fd());
    objfile::OutBuffer obj(obj_sink, write_error(obj_path));
    obj.put("# meshtools ");
    obj.put(objfile::meshtools_version);
    obj.put("\nmtllib ");
    obj.put(file_name_of(mtl_path));
    obj.put('\n');

    obj.flush();

    // The first walk numbers the vertices and measures the lines, the
    // second writes them in parts side by side.
    ObjFirstWalk first(split->stride);
    input.walk(first);
    std::vector<LinesStop> stops = first.stops(input.fd->size());
    Materials materials = first.take_materials();
    EntryTable<ObjVertexUses> uses = first.take_uses();
    auto vertices_at = static_cast<std::int64_t>(obj.bytes_written());
    if (!stops.empty()) obj_file->reserve(vertices_at + stops.back().vertex_bytes + stops.back().face_bytes);
    // The writers read a mapped file through its mapping, another one from
    // its first record again.
    input.fd->drop_cached_blocks();
    // The material library is written meanwhile.
    auto library = std::async(std::launch::async, [&] {
        objfile::FdSink mtl_sink(mtl_file->fd());
        objfile::OutBuffer mtl(mtl_sink, write_error(mtl_path));
        write_materials(mtl, materials);
        mtl.flush();
    });
    write_line_parts(input, obj_file->fd(), vertices_at, stops, FirstWalk{materials, uses}, split->threads,
                     write_error(obj_path));
    library.get();
    std::int64_t short_faces = first.short_faces();

    // The library first: an OBJ file that is there finds its materials.
    publish_exports_together(*mtl_file, mtl_path, *obj_file, obj_path);
    input.buffers.release();
    warn(err, cut_short_warning(input));
    warn_short_faces(err, short_faces);
}

}  // namespace meshconv
