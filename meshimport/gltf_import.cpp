#include "meshimport/gltf_import.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <charconv>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "interchange/gltf_reader.hpp"
#include "meshimport/parallel.hpp"
#include "objfile/cp437.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "objfile/object_files.hpp"
#include "objfile/ordered_work.hpp"

namespace meshimport {

namespace {

using interchange::GltfAccessor;
using interchange::GltfModel;
using interchange::GltfNode;
using interchange::GltfPrimitive;
using objfile::fatalexit;
using Matrix = std::array<double, 16>;
using Point = std::array<double, 3>;

constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix times(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[static_cast<std::size_t>(k * 4 + r)] * b[static_cast<std::size_t>(c * 4 + k)];
            m[static_cast<std::size_t>(c * 4 + r)] = sum;
        }
    return m;
}

Point transformed(const Matrix& m, const Point& p) {
    if (m == identity) return p;
    Point q{};
    for (int r = 0; r < 3; ++r)
        q[static_cast<std::size_t>(r)] = m[static_cast<std::size_t>(r)] * p[0] + m[static_cast<std::size_t>(4 + r)] * p[1] +
                                         m[static_cast<std::size_t>(8 + r)] * p[2] + m[static_cast<std::size_t>(12 + r)];
    return q;
}

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Point& a) { return std::sqrt(dot(a, a)); }

std::string text_of(double v) {
    char t[32];
    return std::string(t, std::to_chars(t, t + sizeof t, v).ptr);
}

// UTF-8 text as code page 437 bytes, as the exports turned the bytes into
// text; nullopt when a character has no code.
std::optional<std::string> cp437_of(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;  // bytes that follow
        if (n < 0 || i + static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
        char32_t ch = c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) ch = ch << 6 | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        auto code = objfile::unicode_to_cp437(ch);
        if (!code) return std::nullopt;
        bytes.push_back(static_cast<char>(*code));
        i += static_cast<std::size_t>(n) + 1;
    }
    return bytes;
}

// The vertices of a primitive that its triangles use, each given its
// vertex entry at its first use. Primitives of one kind share one accessor
// of positions, which holds the vertices of all of them: the entries of
// its vertices are kept for all primitives that read it alike (`offsets`,
// -1 for none yet).
class PrimitiveVertices {
public:
    using MakePoint = std::function<Point(std::uint32_t)>;
    using MakeOffset = std::function<std::int32_t(std::uint32_t)>;
    PrimitiveVertices(std::vector<std::int32_t>& offsets, MakePoint point, MakeOffset offset)
        : offsets_(offsets), point_(std::move(point)), offset_(std::move(offset)) {}
    Point point(std::uint32_t v) const { return point_(v); }
    // Tells that vertex `v`'s entry is asked for soon.
    void expect(std::uint32_t v) const { __builtin_prefetch(&offsets_[v]); }
    std::int32_t offset(std::uint32_t v) {
        std::int32_t& o = offsets_[v];
        if (o < 0) o = offset_(v);
        return o;
    }

private:
    std::vector<std::int32_t>& offsets_;
    MakePoint point_;
    MakeOffset offset_;
};

// The faces of one primitive as they are made from its triangles: a face
// starts at the first triangle not yet in one, and takes in every triangle
// across one of its edges that makes one flat convex polygon with it (the
// triangle's normal within `merge_tolerance` of the face's, every corner
// turning by more than it, so no corner is collinear with its neighbours),
// as long as there is one. The faces come out in the order of their first
// triangles, each from its first triangle's first corner on.
class FaceMaker {
public:
    using Emit = std::function<void(const std::vector<std::uint32_t>&)>;
    FaceMaker(PrimitiveVertices& vertices, Emit emit) : vertices_(vertices), emit_(std::move(emit)) {}

    void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        auto t = static_cast<std::uint32_t>(triangles_.size());
        triangles_.push_back({a, b, c});
        for (std::size_t k = 0; k < 3; ++k) edges_.emplace(edge_key(triangles_.back()[k], triangles_.back()[(k + 1) % 3]), t);
    }
    // Makes and hands on every face.
    void finish() {
        std::vector<bool> used(triangles_.size(), false);
        std::vector<std::uint32_t> corners;
        for (std::size_t t = 0; t < triangles_.size(); ++t) {
            if (used[t]) continue;
            used[t] = true;
            grow(t, used);
            corners.clear();
            std::uint32_t n = 0;
            do {
                corners.push_back(nodes_[n].vertex);
                n = nodes_[n].next;
            } while (n != 0);
            emit_(corners);
        }
    }

private:
    struct Node {
        std::uint32_t vertex, next, prev;
    };
    static std::uint64_t edge_key(std::uint32_t from, std::uint32_t to) { return std::uint64_t{from} << 32 | to; }

    std::optional<Point> normal_of(const std::array<std::uint32_t, 3>& t) {
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) return std::nullopt;
        Point n = cross(minus(vertices_.point(t[1]), vertices_.point(t[0])), minus(vertices_.point(t[2]), vertices_.point(t[0])));
        double len = length(n);
        if (!(len > 0)) return std::nullopt;
        return Point{n[0] / len, n[1] / len, n[2] / len};
    }

    bool convex_at(std::uint32_t before, std::uint32_t at, std::uint32_t after, const Point& normal) {
        Point e1 = minus(vertices_.point(at), vertices_.point(before));
        Point e2 = minus(vertices_.point(after), vertices_.point(at));
        double l = length(e1) * length(e2);
        return l > 0 && dot(cross(e1, e2), normal) / l > std::sin(merge_tolerance);
    }

    // The face of triangle `t`, grown across its edges.
    void grow(std::size_t t, std::vector<bool>& used) {
        const auto& first = triangles_[t];
        nodes_ = {{first[0], 1, 2}, {first[1], 2, 0}, {first[2], 0, 1}};
        members_ = {first[0], first[1], first[2]};
        auto normal = normal_of(first);
        if (!normal) return;  // nothing joins a face without a plane
        std::vector<std::uint32_t> open = {0, 1, 2};  // nodes whose edge to the next is to be tried
        while (!open.empty() && static_cast<std::int64_t>(nodes_.size()) < max_corners) {
            std::uint32_t u = open.back();
            open.pop_back();
            std::uint32_t v = nodes_[u].next;
            std::uint32_t x = nodes_[u].vertex, y = nodes_[v].vertex;
            // The triangle across the edge x -> y has it as y -> x.
            auto across = edges_.equal_range(edge_key(y, x));
            for (auto it = across.first; it != across.second; ++it) {
                std::uint32_t other = it->second;
                if (used[other]) continue;
                const auto& tri = triangles_[other];
                std::uint32_t w = tri[0] != x && tri[0] != y ? tri[0] : tri[1] != x && tri[1] != y ? tri[1] : tri[2];
                auto n = normal_of(tri);
                if (!n || members_.count(w) || dot(*n, *normal) < std::cos(merge_tolerance)) continue;
                if (!convex_at(nodes_[nodes_[u].prev].vertex, x, w, *normal) || !convex_at(x, w, y, *normal) ||
                    !convex_at(w, y, nodes_[nodes_[v].next].vertex, *normal))
                    continue;
                auto node = static_cast<std::uint32_t>(nodes_.size());
                nodes_.push_back({w, v, u});
                nodes_[u].next = node;
                nodes_[v].prev = node;
                members_.insert(w);
                used[other] = true;
                open.push_back(u);
                open.push_back(node);
                break;
            }
        }
    }

    PrimitiveVertices& vertices_;
    Emit emit_;
    std::vector<std::array<std::uint32_t, 3>> triangles_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> edges_;  // directed edge -> its triangle
    std::vector<Node> nodes_;                                      // the face being grown
    std::unordered_set<std::uint32_t> members_;                    // its vertices
};

// Thrown where a model is beyond what the build side by side takes on: the
// one thread's build does it.
struct LeftToOneThread {};

// The side-by-side build's bound on the vertices it lists (each listed
// vertex costs about 40 bytes while the entries are numbered).
constexpr std::size_t max_keys = std::size_t{1} << 27;

class GltfImport {
    using Identity = std::pair<const void*, std::int64_t>;
    using CacheKey = std::tuple<Identity, Identity, int, Matrix>;

public:
    GltfImport(const Options& options, MaterialChooser& chooser, MeshRecords& records, const GltfModel& model,
               unsigned threads)
        : options_(options), chooser_(chooser), records_(records), model_(model), threads_(threads) {}

    void run() {
        for (std::int64_t root : model_.roots()) walk(root, identity);
        if (threads_ > 1) build_side_by_side();
        for (const auto& p : placements_) records_.file().add_placement(p);
    }

private:
    [[noreturn]] void fail(const std::string& what) const { fatalexit(options_.model + ": " + what + "\n"); }

    static bool has_orientation(const GltfNode& node) {
        return node.extras.is_object() && node.extras.contains("orientation");
    }

    // A name without a suffix of Blender's kind (".001").
    static std::string without_copy_suffix(std::string name) {
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot + 1 < name.size() &&
            name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            name.resize(dot);
        return name;
    }

    // The name a placement node places: `extras.object` as the export
    // writes it (Blender renames nodes of one name), else the node's name.
    static std::string placed_name(const GltfNode& node) {
        if (node.extras.contains("object") && node.extras.at("object").is_string())
            return node.extras.at("object").get<std::string>();
        return without_copy_suffix(node.name);
    }

    // The object file an empty node (no mesh, no children) is named after,
    // found beside the model as the editor finds object files (letter case
    // aside), Blender's ".001" suffixes dropped: its name without ".3DO".
    std::optional<std::string> placed_file(const GltfNode& node) const {
        if (node.mesh || !node.children.empty() || node.name.empty()) return std::nullopt;
        std::string name = without_copy_suffix(node.name);
        if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
        std::string folder = options_.model.substr(0, objfile::file_name_start(options_.model));
        auto found = objfile::find_object_file(folder + name);
        if (!found) return std::nullopt;
        std::string file = found->substr(objfile::file_name_start(*found));
        std::size_t extension = objfile::upper(file).find(".3DO");
        return file.substr(0, extension);
    }

    // Deeper nesting is no model anyone made, and the walk must not run
    // out of stack.
    static constexpr int max_depth = 1000;

    void walk(std::int64_t index, const Matrix& parent, int depth = 0) {
        if (depth > max_depth) fail("nodes nested more than " + std::to_string(max_depth) + " deep");
        const GltfNode& node = model_.nodes()[static_cast<std::size_t>(index)];
        if (has_orientation(node)) return placement(index, node, placed_name(node), parent);
        if (auto file = placed_file(node)) return placement(index, node, *file, parent);
        Matrix world = times(parent, node.matrix);
        if (node.mesh) mesh(*node.mesh, world);
        for (std::int64_t child : node.children) walk(child, world, depth + 1);
    }

    // A placement node: a type 15 record. Its mesh, the placed object's,
    // is not baked in.
    void placement(std::int64_t index, const GltfNode& node, const std::string& name, const Matrix& parent) {
        std::string where = "node " + std::to_string(index);
        if (node.transformed || parent != identity)
            fail(where + " (a placement) is rotated or scaled, and the units of orientation are not known");
        objfile::T0F_SEGMENT segment;
        segment.number = name_number(name, where);
        for (int k = 0; k < 3; ++k) segment.position[k] = placement_value(node, k, where);
        if (has_orientation(node)) orientation_of(node, where, segment);
        for (std::int32_t v : segment.position)
            if (objfile::reads_as_record_word(v)) fail(where + ": a position that reads as a record word");
        for (std::int32_t v : segment.orientation)
            if (objfile::reads_as_record_word(v)) fail(where + ": an orientation that reads as a record word");
        placements_.push_back(segment);
    }

    void orientation_of(const GltfNode& node, const std::string& where, objfile::T0F_SEGMENT& segment) const {
        const auto& orientation = node.extras.at("orientation");
        if (!orientation.is_array() || orientation.size() != 3) fail(where + ": extras.orientation is not 3 integers");
        for (int k = 0; k < 3; ++k) {
            const auto& v = orientation[static_cast<std::size_t>(k)];
            if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX)
                fail(where + ": extras.orientation is not 3 integers");
            segment.orientation[k] = static_cast<std::int32_t>(v.get<std::int64_t>());
        }
    }

    std::int32_t placement_value(const GltfNode& node, int axis, const std::string& where) const {
        double t = node.translation[static_cast<std::size_t>(axis)];
        // The exact position the export wrote beside the translation.
        const nlohmann::ordered_json* exact = nullptr;
        if (node.extras.contains("position")) exact = &node.extras.at("position");
        else if (node.extras.contains("exported") && node.extras.at("exported").is_object() &&
                 node.extras.at("exported").contains("position"))
            exact = &node.extras.at("exported").at("position");
        if (exact) {
            const auto& p = *exact;
            if (p.is_array() && p.size() == 3 && p[static_cast<std::size_t>(axis)].is_number_integer()) {
                std::int64_t v = p[static_cast<std::size_t>(axis)].get<std::int64_t>();
                if (v >= INT32_MIN && v <= INT32_MAX && t == static_cast<double>(static_cast<float>(static_cast<double>(v) / 100000.0)))
                    return static_cast<std::int32_t>(v);
            }
        }
        double scaled = t * options_.scale;
        if (!(std::abs(scaled) <= 2147483647.0)) fail(where + ": a translation beyond the 32-bit values of an object file");
        return static_cast<std::int32_t>(std::llround(scaled));
    }

    // The placement's reference to its name in the 3DO name table, added
    // when new; 0 (no name) for a node without one.
    std::int32_t name_number(const std::string& name, const std::string& where) {
        if (name.empty()) return 0;
        auto bytes = cp437_of(name);
        if (!bytes || bytes->size() > static_cast<std::size_t>(objfile::name_entry_length))
            fail(where + ": the name " + name + " is no object file name of at most 8 characters");
        auto found = names_.find(*bytes);
        if (found != names_.end()) return found->second;
        if (records_.file().names(objfile::NameTable::tdo) >= objfile::max_names)
            fail(where + ": more than 100 names of placed objects");
        records_.file().add_name(objfile::NameTable::tdo, *bytes);
        std::int32_t number = -records_.file().names(objfile::NameTable::tdo);
        names_.emplace(*bytes, number);
        return number;
    }

    ModelMaterial material_of(const GltfPrimitive& p) const {
        if (!p.material) return ModelMaterial{"", LinearColour{1, 1, 1}, false};
        const auto& m = model_.materials()[static_cast<std::size_t>(*p.material)];
        std::string name = m.name.empty() ? "material " + std::to_string(*p.material) : m.name;
        return ModelMaterial{name, m.base_colour, m.textured};
    }

    static std::string place_of(std::int64_t mesh, std::size_t primitive) {
        return "mesh " + std::to_string(mesh) + " primitive " + std::to_string(primitive);
    }

    void mesh(std::int64_t index, const Matrix& world) {
        const auto& primitives = model_.primitives(index);
        for (std::size_t k = 0; k < primitives.size(); ++k) primitive(primitives[k], world, index, k);
    }

    void primitive(const GltfPrimitive& p, const Matrix& world, std::int64_t mesh, std::size_t index) {
        const MaterialChoice& choice = chooser_.choose(material_of(p));
        auto& [key, offsets] = offsets_for(p, choice, world);
        if (threads_ > 1) {
            jobs_.push_back({&p, &choice, &std::get<Matrix>(key), mesh, index, &offsets, {}, 0, {}});
            return;
        }
        std::string where = place_of(mesh, index);
        PrimitiveVertices vertices = vertices_of(p, choice, world, where, offsets);
        auto add = [this](const PolygonMaterial& material, std::span<const std::int32_t> face) { records_.polygon(material, face); };
        polygons(p, choice, vertices, where, add);
    }

    // The vertices of `p` as `offsets` keeps their entries, new ones made
    // at their first use.
    PrimitiveVertices vertices_of(const GltfPrimitive& p, const MaterialChoice& choice, const Matrix& world,
                                  const std::string& where, std::vector<std::int32_t>& offsets) {
        auto point = [&p, &world](std::uint32_t i) {
            Point local{p.positions.component(i, 0), p.positions.component(i, 1), p.positions.component(i, 2)};
            return transformed(world, local);
        };
        auto offset = [this, &p, &choice, &where, point](std::uint32_t i) {
            Key v = key_of(p, choice, point(i), i, where);
            return records_.entry(v.x, v.y, v.z, v.texture);
        };
        return PrimitiveVertices(offsets, point, offset);
    }

    using Key = MeshRecords::Key;

    Key key_of(const GltfPrimitive& p, const MaterialChoice& choice, const Point& q, std::uint32_t i,
               const std::string& where) const {
        return {stored(q[0], 0, i, where), stored(q[1], 1, i, where), stored(q[2], 2, i, where), texture_of(p, choice, i, where)};
    }

    // The polygon records of `p`'s faces, handed to `add`.
    template <class Add>
    void polygons(const GltfPrimitive& p, const MaterialChoice& choice, PrimitiveVertices& vertices, const std::string& where,
                  Add& add) {
        std::int64_t count = p.positions.count();
        std::int64_t corners = p.indices ? p.indices->count() : count;
        // The vertices of a primitive lie anywhere in their accessor: the
        // memory of a corner some way ahead is fetched while this one is
        // read, so that the reads wait for memory together.
        constexpr std::int64_t lookahead = 16;
        auto expect = [&](std::int64_t k) {
            if (k >= corners) return;
            std::uint32_t v = p.indices ? p.indices->index(k) : static_cast<std::uint32_t>(k);
            if (v >= count) return;
            vertices.expect(v);
            p.positions.expect(v);
            if (p.texcoords) p.texcoords->expect(v);
        };
        auto corner = [&](std::int64_t k) -> std::uint32_t {
            std::uint32_t v = checked_corner(p, k, where);
            expect(k + lookahead);
            return v;
        };
        std::vector<std::int32_t> face;
        auto emit = [&](const std::vector<std::uint32_t>& corners_of_face) {
            face.clear();
            for (std::uint32_t v : corners_of_face) face.push_back(vertices.offset(v));
            add(choice.polygon, face);
        };
        faces(p, vertices, corner, emit, where);
    }

    std::uint32_t checked_corner(const GltfPrimitive& p, std::int64_t k, const std::string& where) const {
        std::uint32_t v = p.indices ? p.indices->index(k) : static_cast<std::uint32_t>(k);
        if (v >= p.positions.count())
            fail(where + ": index " + std::to_string(v) + " beyond " + std::to_string(p.positions.count()) + " vertices");
        return v;
    }

    // Whether the faces of `p` are made of its triangles by their shape.
    bool merged(const GltfPrimitive& p) const { return !options_.triangles && !p.corners; }

    // Hands every face of `p` to `emit`, its corners as `corner` reads them.
    template <class Corner, class Emit>
    void faces(const GltfPrimitive& p, PrimitiveVertices& vertices, Corner& corner, Emit& emit, const std::string& where) {
        std::int64_t corners = p.indices ? p.indices->count() : p.positions.count();
        std::int64_t triangles = corners / 3;
        if (p.corners && !options_.triangles) return faces_from_extras(p, corner, triangles, emit, where);
        if (options_.triangles) {
            for (std::int64_t t = 0; t < triangles; ++t) emit({corner(3 * t), corner(3 * t + 1), corner(3 * t + 2)});
            return;
        }
        FaceMaker maker(vertices, emit);
        for (std::int64_t t = 0; t < triangles; ++t) maker.triangle(corner(3 * t), corner(3 * t + 1), corner(3 * t + 2));
        maker.finish();
    }

    // A primitive whose records are built side by side with others'.
    struct Job {
        const GltfPrimitive* p;
        const MaterialChoice* choice;
        const Matrix* world;
        std::int64_t mesh;
        std::size_t index;  // of the primitive in its mesh
        std::vector<std::int32_t>* offsets;
        // Its vertices used first in it, in the order of their first use:
        // in the primitive, then in the model.
        std::vector<std::uint32_t> fresh;
        std::size_t first_key = 0;  // where the keys of `fresh` start among all
        // The faces made by their shape: each a count, then its corners.
        std::vector<std::uint32_t> made;
    };

    // The records of the primitives met, built as one thread builds them,
    // on `threads_` threads: each primitive's faces made and checked, and
    // its vertices listed in the order of their first use in it, side by
    // side; the lists joined in order, dropping the vertices met before;
    // the entries' values made side by side and numbered in the order of
    // their first use; then the polygons written in order. A fault ends it
    // with a message that need not be the first the model has: the one
    // thread's build then gives the message.
    void build_side_by_side() {
        std::vector<Scratch> scratch(threads_);
        if (jobs_.size() > static_cast<std::size_t>(INT32_MAX)) throw LeftToOneThread();
        for_each_item(jobs_.size(), threads_, 1, [&](std::size_t j, unsigned worker) {
            list_vertices(jobs_[j], static_cast<std::uint32_t>(j + 1), scratch[worker]);
            claim_vertices(jobs_[j], static_cast<std::int32_t>(j));
        });
        scratch.clear();
        // Each vertex's entry is made where the first primitive that lists
        // it (held meanwhile in its offset) uses it.
        for_each_item(jobs_.size(), threads_, 1, [&](std::size_t j, unsigned) {
            Job& job = jobs_[j];
            std::vector<std::int32_t>& offsets = *job.offsets;
            std::size_t kept = 0;
            for (std::uint32_t v : job.fresh)
                if (offsets[v] == static_cast<std::int32_t>(j)) job.fresh[kept++] = v;
            job.fresh.resize(kept);
        });
        std::size_t keys = 0;
        for (Job& job : jobs_) {
            job.first_key = keys;
            keys += job.fresh.size();
        }
        if (keys > max_keys) throw LeftToOneThread();
        std::vector<Key> values(keys);
        for_each_item(jobs_.size(), threads_, 1, [&](std::size_t j, unsigned) {
            const Job& job = jobs_[j];
            auto point = [&](std::uint32_t i) {
                const GltfAccessor& a = job.p->positions;
                return transformed(*job.world, Point{a.component(i, 0), a.component(i, 1), a.component(i, 2)});
            };
            std::string where = place_of(job.mesh, job.index);
            for (std::size_t k = 0; k < job.fresh.size(); ++k)
                values[job.first_key + k] = key_of(*job.p, *job.choice, point(job.fresh[k]), job.fresh[k], where);
        });
        std::vector<std::int32_t> entries = records_.add_entries(values, threads_);
        std::vector<Key>().swap(values);
        for_each_item(jobs_.size(), threads_, 1, [&](std::size_t j, unsigned) {
            Job& job = jobs_[j];
            for (std::size_t k = 0; k < job.fresh.size(); ++k) (*job.offsets)[job.fresh[k]] = entries[job.first_key + k];
            std::vector<std::uint32_t>().swap(job.fresh);
        });
        std::vector<std::int32_t>().swap(entries);
        write_polygons();
    }

    // The polygons of the primitives, made side by side and added in order,
    // a run of primitives of about `corners_per_run` corners at a time.
    static constexpr std::int64_t corners_per_run = 1 << 13;
    using Run = std::pair<std::size_t, std::size_t>;  // the jobs from .first to .second

    class PolygonMaker {
    public:
        explicit PolygonMaker(GltfImport& import) : import_(import) {}
        MeshRecords::Polygons run(const Run& jobs) {
            MeshRecords::Polygons made;
            auto add = [&](const PolygonMaterial& material, std::span<const std::int32_t> face) { made.polygon(material, face); };
            for (std::size_t j = jobs.first; j < jobs.second; ++j) {
                Job& job = import_.jobs_[j];
                std::string where = place_of(job.mesh, job.index);
                PrimitiveVertices vertices = import_.vertices_of(*job.p, *job.choice, *job.world, where, *job.offsets);
                if (import_.merged(*job.p)) import_.replay_made(job, vertices, add);
                else import_.polygons(*job.p, *job.choice, vertices, where, add);
            }
            return made;
        }

    private:
        GltfImport& import_;
    };

    void write_polygons() {
        constexpr std::size_t pending_per_thread = 2;
        objfile::OrderedWork<PolygonMaker, Run, MeshRecords::Polygons> work(
            threads_, [this] { return std::make_unique<PolygonMaker>(*this); });
        for (std::size_t begin = 0; begin < jobs_.size();) {
            std::size_t end = begin;
            for (std::int64_t corners = 0; end < jobs_.size() && corners < corners_per_run; ++end) corners += corners_of(*jobs_[end].p);
            if (work.pending() >= pending_per_thread * threads_) records_.add_polygons(work.next());
            work.submit({begin, end});
            begin = end;
        }
        while (work.pending() > 0) records_.add_polygons(work.next());
    }

    static std::int64_t corners_of(const GltfPrimitive& p) { return p.indices ? p.indices->count() : p.positions.count(); }

    // What a thread keeps from primitive to primitive: by vertex, the
    // stamp of the last primitive that used it; the list being made.
    struct Scratch {
        std::vector<std::uint32_t> stamps;
        std::vector<std::uint32_t> fresh;
    };

    void list_vertices(Job& job, std::uint32_t stamp, Scratch& scratch) {
        const GltfPrimitive& p = *job.p;
        std::vector<std::uint32_t>& stamps = scratch.stamps;
        std::vector<std::uint32_t>& fresh = scratch.fresh;
        fresh.clear();
        if (stamps.size() < static_cast<std::size_t>(p.positions.count())) stamps.resize(static_cast<std::size_t>(p.positions.count()), 0);
        std::string where = place_of(job.mesh, job.index);
        PrimitiveVertices vertices = vertices_of(p, *job.choice, *job.world, where, *job.offsets);
        auto corner = [&](std::int64_t k) { return checked_corner(p, k, where); };
        bool keep = merged(p);
        auto emit = [&](const std::vector<std::uint32_t>& face) {
            for (std::uint32_t v : face)
                if (stamps[v] != stamp) {
                    stamps[v] = stamp;
                    fresh.push_back(v);
                }
            if (!keep) return;
            job.made.push_back(static_cast<std::uint32_t>(face.size()));
            job.made.insert(job.made.end(), face.begin(), face.end());
        };
        faces(p, vertices, corner, emit, where);
        job.fresh.assign(fresh.begin(), fresh.end());
    }

    // Marks the vertices `job` lists as first used by primitive `j` where
    // no primitive before it lists them.
    static void claim_vertices(const Job& job, std::int32_t j) {
        std::vector<std::int32_t>& offsets = *job.offsets;
        for (std::uint32_t v : job.fresh) {
            std::atomic_ref<std::int32_t> first(offsets[v]);
            std::int32_t seen = first.load(std::memory_order_relaxed);
            while ((seen < 0 || seen > j) && !first.compare_exchange_weak(seen, j, std::memory_order_relaxed)) {
            }
        }
    }

    template <class Add>
    void replay_made(Job& job, PrimitiveVertices& vertices, Add& add) {
        std::vector<std::int32_t> face;
        for (std::size_t at = 0; at < job.made.size(); at += job.made[at] + 1) {
            face.clear();
            for (std::size_t k = 1; k <= job.made[at]; ++k) face.push_back(vertices.offset(job.made[at + k]));
            add(job.choice->polygon, face);
        }
        std::vector<std::uint32_t>().swap(job.made);
    }

    template <class Corner, class Emit>
    void faces_from_extras(const GltfPrimitive& p, Corner& corner, std::int64_t triangles, Emit& emit,
                           const std::string& where) {
        std::int64_t t = 0;
        std::vector<std::uint32_t> vertices;
        for (std::int64_t n : *p.corners) {
            if (n > max_corners) fail(where + ": a face of " + std::to_string(n) + " corners in extras.corners");
            if (n - 2 > triangles - t) fail(where + ": extras.corners holds more faces than its triangles");
            std::uint32_t first = corner(3 * t);
            vertices = {first, corner(3 * t + 1), corner(3 * t + 2)};
            for (std::int64_t k = 1; k < n - 2; ++k) {
                std::int64_t at = 3 * (t + k);
                if (corner(at) != first || corner(at + 1) != vertices.back())
                    fail(where + ": extras.corners does not match its triangles");
                vertices.push_back(corner(at + 2));
            }
            t += n - 2;
            emit(vertices);
        }
        if (t != triangles) fail(where + ": extras.corners holds fewer faces than its triangles");
    }

    std::int32_t stored(double value, int axis, std::int64_t vertex, const std::string& where) const {
        Coordinate c = coordinate(value, options_.scale);
        if (c.fit == Coordinate::Fit::exact || c.fit == Coordinate::Fit::clamped) return c.value;
        std::string what = where + ": vertex " + std::to_string(vertex) + ": " + "xyz"[axis] + " " + text_of(value);
        if (c.fit == Coordinate::Fit::beyond) fail(what + " is beyond the 32-bit values of an object file");
        fail(what + " cannot be stored: its value " + std::to_string(c.value) + " would end the vertex table (values below " +
             std::to_string(lowest_vertex_value) + " cannot be stored)");
    }

    std::int32_t texture_of(const GltfPrimitive& p, const MaterialChoice& choice, std::int64_t i,
                            const std::string& where) const {
        if (!p.texcoords || choice.texture == MaterialChoice::Texture::none) return 0;
        double u = p.texcoords->component(i, 0), v = p.texcoords->component(i, 1);
        if (choice.texture == MaterialChoice::Texture::texels) {
            u = std::round(u * options_.texture_size->first);
            v = std::round(v * options_.texture_size->second);
        }
        std::string why;
        auto word = texture_word(u, v, why);
        if (!word) fail(where + ": texture coordinates of vertex " + std::to_string(i) + " (" + text_of(u) + " " + text_of(v) + ") " + why);
        return *word;
    }

    // The vertex entries of the vertices of the accessor of `p`'s positions
    // as primitives of its texture coordinates, kind of texture and
    // transform read them.
    std::pair<const CacheKey, std::vector<std::int32_t>>& offsets_for(const GltfPrimitive& p, const MaterialChoice& choice,
                                                                     const Matrix& world) {
        bool textured = p.texcoords && choice.texture != MaterialChoice::Texture::none;
        CacheKey key{p.positions.identity(), textured ? p.texcoords->identity() : Identity{nullptr, 0},
                     textured ? static_cast<int>(choice.texture) : -1, world};
        auto& entry = *offsets_.try_emplace(key).first;
        std::vector<std::int32_t>& offsets = entry.second;
        // Accessors of one start and stride may differ in their count.
        if (offsets.size() < static_cast<std::size_t>(p.positions.count()))
            offsets.resize(static_cast<std::size_t>(p.positions.count()), -1);
        return entry;
    }


    const Options& options_;
    MaterialChooser& chooser_;
    MeshRecords& records_;
    const GltfModel& model_;
    unsigned threads_;
    std::deque<Job> jobs_;  // in blocks: no room to spare, nothing moved
    std::map<CacheKey, std::vector<std::int32_t>> offsets_;
    std::vector<objfile::T0F_SEGMENT> placements_;
    std::unordered_map<std::string, std::int32_t> names_;
};

// Models of fewer corners are built on one thread.
constexpr std::int64_t corners_for_threads = 1 << 18;
constexpr unsigned max_threads = 8;

unsigned threads_for(const GltfModel& model) {
    std::int64_t corners = 0;
    for (std::int64_t m = 0; m < model.meshes(); ++m)
        for (const GltfPrimitive& p : model.primitives(m)) corners += p.indices ? p.indices->count() : p.positions.count();
    if (corners < corners_for_threads) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

// The import on `threads` threads into `records`, its lines to `out`;
// false, with nothing written or kept, after a fault.
bool import_side_by_side(const Options& options, const GltfModel& model, objfile::Sink& out, MeshRecords& records,
                         unsigned threads) {
    objfile::StringSink lines;
    MeshRecords built;
    try {
        MaterialChooser chooser(options, lines);
        GltfImport(options, chooser, built, model, threads).run();
    } catch (const objfile::Fatal&) {
        return false;
    } catch (const LeftToOneThread&) {
        return false;
    }
    if (!lines.text.empty() && !out.write(lines.text.data(), lines.text.size()))
        objfile::fatalexit("Couldn't write standard output\n");
    records = std::move(built);
    return true;
}

}  // namespace

void import_gltf(const Options& options, objfile::Sink& out, MeshRecords& records, unsigned threads) {
    auto model = GltfModel::read(options.model);
    if (threads == 0) threads = threads_for(*model);
    if (threads > 1 && import_side_by_side(options, *model, out, records, threads)) return;
    MaterialChooser chooser(options, out);
    GltfImport(options, chooser, records, *model, 1).run();
}

}  // namespace meshimport
