#include "meshconv/obj_export.hpp"

#include <algorithm>
#include <charconv>
#include <future>
#include <limits>
#include <memory>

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
// `face_bytes`, the last face line is of `material`.
struct LinesStop {
    std::int64_t input;
    std::int64_t vertex_bytes, face_bytes;
    ModelCounts counts;
    std::uint32_t material;
};

// The vertex lines: a `v` line for each vertex entry as it first appears,
// shared by its untextured and textured vertices (and a line of its own for
// a corner that repeats an entry in its face), and a `vt` line for each
// textured vertex.
void put_vertex_lines(objfile::OutBuffer& out, const Vertex& v, const objfile::VertexEntry& entry, bool twin) {
    if (!twin) put_line(out, "v", {entry.x, entry.y, entry.z}, put_scaled);
    if (v.textured) put_line(out, "vt", {texture_u(entry), texture_v(entry)}, put_integer);
}

// The first walk measures the vertex lines and the face lines, with places
// about every `stride` bytes of input (the first at the first record) where
// the second walk, which writes them, can be split. It keeps the number of
// the `v` line of every vertex for that walk.
class ObjLineSizes {
public:
    static constexpr bool numbers_across_kinds = true;
    explicit ObjLineSizes(std::int64_t stride) : stride_(stride) {}

    void face(std::uint32_t material, const MaterialKey& key) {
        if (material != material_) {
            face_bytes_ += 8 + static_cast<std::int64_t>(material_name_length(key));  // "usemtl NAME\n"
            material_ = material;
        }
        ++face_bytes_;  // "f"
    }
    void vertex(const Vertex& v, const objfile::VertexEntry& entry, const std::optional<Vertex>& twin) {
        if (twin) {
            positions_.push_back(positions_[twin->index]);
        } else {
            // "v X Y Z\n"
            vertex_bytes_ += 5 + scaled_length(entry.x) + scaled_length(entry.y) + scaled_length(entry.z);
            positions_.push_back(position_lines_++);
        }
        // "vt U V\n"
        if (v.textured) vertex_bytes_ += 5 + integer_length(texture_u(entry)) + integer_length(texture_v(entry));
    }
    void corner(const Vertex& v) {
        // " V" or " V/T".
        face_bytes_ += 1 + objfile::decimal_digits(positions_[v.index] + 1);
        if (v.textured) face_bytes_ += 1 + objfile::decimal_digits(v.kind_index + 1);
    }
    void face_end() { ++face_bytes_; }
    void record_at(std::int64_t position, const ModelCounts& counts) {
        if (position < next_stop_) return;
        if (stops_.size() == max_stops) {
            std::size_t kept = 0;
            for (std::size_t k = 0; k < stops_.size(); k += 2) stops_[kept++] = stops_[k];
            stops_.resize(kept);
            stride_ *= 2;
        }
        stops_.push_back({position, vertex_bytes_, face_bytes_, counts, material_});
        next_stop_ = stride_ > 0 ? position + stride_ : std::numeric_limits<std::int64_t>::max();
    }

    // The number (from 0) of each vertex's `v` line, by vertex number.
    std::vector<std::uint32_t> take_positions() { return std::move(positions_); }
    // The places, then the end of a walk that ended at `input_end` with
    // `counts`; none when the walk found no record.
    std::vector<LinesStop> stops(std::int64_t input_end, const ModelCounts& counts) const {
        std::vector<LinesStop> points = stops_;
        if (!points.empty()) points.push_back({input_end, vertex_bytes_, face_bytes_, counts, material_});
        return points;
    }

private:
    // At most this many places: beyond, every other one is dropped and the
    // stride doubled, so that the list stays small at any file size.
    static constexpr std::size_t max_stops = 1024;

    std::vector<std::uint32_t> positions_;
    std::uint32_t position_lines_ = 0;
    std::uint32_t material_ = no_material;
    std::int64_t vertex_bytes_ = 0, face_bytes_ = 0;
    std::int64_t stride_;
    std::int64_t next_stop_ = 0;
    std::vector<LinesStop> stops_;
};

// The second walk writes the vertex lines into `vertices` and the faces into
// `out`, with their vertices numbered as the first walk numbered their lines
// (from 1): a corner's `v` line and, for a textured one, its `vt` line. A
// part of it starts after a face of `material`.
class ObjLines {
public:
    static constexpr bool numbers_across_kinds = true;
    ObjLines(objfile::OutBuffer& vertices, objfile::OutBuffer& out, const std::vector<std::uint32_t>& positions,
             std::uint32_t material)
        : vertices_(vertices), out_(out), positions_(positions), material_(material) {}

    void face(std::uint32_t material, const MaterialKey& key) {
        if (material != material_) {
            out_.put("usemtl ");
            put_material_name(out_, key);
            out_.put('\n');
            material_ = material;
        }
        out_.put('f');
    }
    void vertex(const Vertex& v, const objfile::VertexEntry& entry, const std::optional<Vertex>& twin) {
        // The file changed between the walks.
        if (v.index >= positions_.size()) objfile::fatalexit(changed_input_error);
        put_vertex_lines(vertices_, v, entry, twin.has_value());
    }
    void corner(const Vertex& v) {
        // Numbers + 1 fit 32 bits: the model keeps them so.
        out_.put(' ');
        put_number(out_, positions_[v.index] + 1);
        if (!v.textured) return;
        out_.put('/');
        put_number(out_, v.kind_index + 1);
    }
    void face_end() { out_.put('\n'); }

private:
    objfile::OutBuffer& vertices_;
    objfile::OutBuffer& out_;
    const std::vector<std::uint32_t>& positions_;
    std::uint32_t material_;
};

// What the second walk takes from the first: the materials, the vertices of
// every entry, the numbers of the vertices' `v` lines.
struct FirstWalk {
    const Materials& materials;
    const EntryTable<AllVertexUses>& entries;
    const std::vector<std::uint32_t>& positions;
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
        ObjLines lines(vertices, faces, first_.positions, part.from.material);
        PartModel<ObjLines> model(lines, first_.materials, first_.entries, part.from.counts);
        RecordPass<PartModel<ObjLines>> pass(*input_.fd, input_.vpos, buffers_, model);
        pass.walk(part.from.input, part.to.input);
        vertices.flush();
        faces.flush();
        if (!vertex_sink.full() || !face_sink.full() || !(model.counts() == part.to.counts))
            objfile::fatalexit(changed_input_error);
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
    if (!split) split = write_split(input.fd->size());

    objfile::FdSink obj_sink(obj_file->fd());
    objfile::OutBuffer obj(obj_sink, write_error(obj_path));
    obj.put("# meshtools ");
    obj.put(objfile::meshtools_version);
    obj.put("\nmtllib ");
    obj.put(file_name_of(mtl_path));
    obj.put('\n');

    obj.flush();

    // The first walk measures the lines, the second writes them in parts
    // side by side, with the vertex numbers the first walk gave.
    ObjLineSizes sizes(split->stride);
    MeshModel<ObjLineSizes> first(sizes);
    input.walk(first);
    std::vector<LinesStop> stops = sizes.stops(input.fd->size(), first.counts());
    Materials materials = first.take_materials();
    std::vector<std::uint32_t> positions = sizes.take_positions();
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
    write_line_parts(input, obj_file->fd(), vertices_at, stops, FirstWalk{materials, first.entries(), positions},
                     split->threads, write_error(obj_path));
    library.get();
    std::int64_t short_faces = first.short_faces();

    // The library first: an OBJ file that is there finds its materials.
    publish_exports_together(*mtl_file, mtl_path, *obj_file, obj_path);
    input.buffers.release();
    warn(err, cut_short_warning(input));
    warn_short_faces(err, short_faces);
}

}  // namespace meshconv
