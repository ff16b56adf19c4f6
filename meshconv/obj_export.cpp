#include "meshconv/obj_export.hpp"

#include "interchange/numbers.hpp"
#include "meshconv/blocks.hpp"
#include "meshconv/export_files.hpp"
#include "meshconv/mesh_model.hpp"
#include "meshconv/object_input.hpp"
#include "meshconv/threedv.hpp"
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

// The first walk writes the vertices: a `v` line for each vertex entry as
// it first appears, shared by its untextured and textured vertices (and a
// line of its own for a corner that repeats an entry in its face), and a
// `vt` line for each textured vertex. It keeps the number of the `v` line
// of every vertex for the second walk.
class ObjVertexLines {
public:
    static constexpr bool numbers_across_kinds = true;
    explicit ObjVertexLines(objfile::OutBuffer& out) : out_(out) {}

    void face(std::uint32_t, const MaterialKey&) {}
    void vertex(const Vertex& v, const objfile::VertexEntry& entry, const std::optional<Vertex>& twin) {
        if (twin) {
            positions_.push_back(positions_[twin->index]);
        } else {
            put_line(out_, "v", {entry.x, entry.y, entry.z}, put_scaled);
            positions_.push_back(position_lines_++);
        }
        if (v.textured) put_line(out_, "vt", {texture_u(entry), texture_v(entry)}, put_integer);
    }
    void corner(const Vertex&) {}
    void face_end() {}

    // The number (from 0) of each vertex's `v` line, by vertex number.
    std::vector<std::uint32_t> take_positions() { return std::move(positions_); }

private:
    objfile::OutBuffer& out_;
    std::vector<std::uint32_t> positions_;
    std::uint32_t position_lines_ = 0;
};

// The second walk writes the faces, with their vertices numbered as the
// first walk wrote them (from 1): a corner's `v` line and, for a textured
// one, its `vt` line.
class ObjFaceLines {
public:
    static constexpr bool numbers_across_kinds = true;
    ObjFaceLines(objfile::OutBuffer& out, const std::vector<std::uint32_t>& positions)
        : out_(out), positions_(positions) {}

    void face(std::uint32_t material, const MaterialKey& key) {
        if (material != material_) {
            out_.put("usemtl ");
            put_material_name(out_, key);
            out_.put('\n');
            material_ = material;
        }
        out_.put('f');
    }
    void vertex(const Vertex& v, const objfile::VertexEntry&, const std::optional<Vertex>&) {
        // The file changed between the walks.
        if (v.index >= positions_.size()) objfile::fatalexit(changed_input_error);
    }
    void corner(const Vertex& v) {
        // Numbers + 1 fit 32 bits: the model keeps them so.
        out_.put(' ');
        put_unsigned(out_, positions_[v.index] + 1);
        if (!v.textured) return;
        out_.put('/');
        put_unsigned(out_, v.kind_index + 1);
    }
    void face_end() { out_.put('\n'); }

private:
    objfile::OutBuffer& out_;
    const std::vector<std::uint32_t>& positions_;
    static constexpr std::uint32_t no_material = 0xFFFFFFFFu;
    std::uint32_t material_ = no_material;
};

void write_materials(objfile::OutBuffer& out, const Materials& materials) {
    out.put("# meshtools ");
    out.put(objfile::meshtools_version);
    out.put('\n');
    for (std::uint32_t id = 0; id < materials.size(); ++id) {
        MaterialKey key = materials.key(id);
        Colour c = colour_of(key.colour);
        out.put("newmtl ");
        out.put(key.name());
        out.put('\n');
        put_line(out, "Kd", {c.red, c.green, c.blue}, put_double);
    }
}

std::string file_name_of(const std::string& path) { return path.substr(directory_part(path).size()); }

}  // namespace

void export_obj(const Options& options, objfile::Sink& err) {
    const std::string& obj_path = options.output;
    const std::string mtl_path = material_library_path(obj_path);
    ObjectInput input;
    input.open(options.input);
    refuse_unfit_output(options.input, obj_path, Format::obj);
    refuse_unfit_output(options.input, mtl_path, Format::obj);
    auto obj_file = create_export(obj_path);
    auto mtl_file = create_export(mtl_path);
    input.read_header();

    objfile::FdSink obj_sink(obj_file->fd());
    objfile::OutBuffer obj(obj_sink, write_error(obj_path));
    obj.put("# meshtools ");
    obj.put(objfile::meshtools_version);
    obj.put("\nmtllib ");
    obj.put(file_name_of(mtl_path));
    obj.put('\n');

    // Only what the second walk checks is kept of the first.
    Materials materials;
    std::vector<std::uint32_t> positions;
    std::uint32_t vertices = 0;
    std::int64_t faces = 0, short_faces = 0;
    {
        ObjVertexLines vertex_lines(obj);
        MeshModel<ObjVertexLines> first(vertex_lines);
        input.walk(first);
        materials = first.take_materials();
        positions = vertex_lines.take_positions();
        vertices = first.vertices();
        faces = first.faces();
        short_faces = first.short_faces();
    }
    ObjFaceLines face_lines(obj, positions);
    MeshModel<ObjFaceLines> second(face_lines, materials);
    input.walk(second);
    if (second.vertices() != vertices || second.faces() != faces) objfile::fatalexit(changed_input_error);
    obj.flush();

    objfile::FdSink mtl_sink(mtl_file->fd());
    objfile::OutBuffer mtl(mtl_sink, write_error(mtl_path));
    write_materials(mtl, materials);
    mtl.flush();

    // The library first: an OBJ file that is there finds its materials.
    publish_exports_together(*mtl_file, mtl_path, *obj_file, obj_path);
    input.buffers.release();
    warn(err, cut_short_warning(input));
    warn_short_faces(err, short_faces);
}

}  // namespace meshconv
