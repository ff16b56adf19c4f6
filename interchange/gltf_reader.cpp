/*
 * Turns a glTF file, as JSON text or as .glb, into a GltfModel whose accessors point straight into
 * the bytes of its buffers. read and parse differ in where the bytes come from; both go on to
 * read_parts, which finds the JSON text and the BIN chunk, has the text made into a document and
 * calls load. load goes through buffers, materials, meshes, nodes and scenes in this order,
 * because later lists are checked against earlier ones. A fault in the model ends in fail, which
 * puts the path before the message. bin_bytes_ and external_ own the bytes and must live as long
 * as the accessors.
 */
#include "interchange/gltf_reader.hpp"

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <limits>

#include "interchange/glb.hpp"
#include "interchange/gltf.hpp"
#include "interchange/obj_reader.hpp"
#include "objfile/ending_signals.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "interchange/model_files.hpp"

namespace interchange {

namespace {

using json = nlohmann::ordered_json;

constexpr std::int64_t gl_unsigned_byte = 5121;
constexpr std::int64_t max_stride = 252;
// A BIN chunk of this many bytes or more is read on a thread of its own.
constexpr std::int64_t side_reading = std::int64_t{1} << 20;

std::uint32_t le32(const unsigned char* p) {
    // Each byte is made unsigned 32-bit before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The decoded bytes of base64 `text`; nullopt when it is not base64.
std::optional<std::string> from_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    // Four characters of 6 bits make three bytes: "TWFu" has the values 19, 22, 5 and 46, together
    // 0x4D616E, which is "Man".
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            bytes.push_back(static_cast<char>(bits >> 16));
            bytes.push_back(static_cast<char>(bits >> 8));
            bytes.push_back(static_cast<char>(bits));
            bits = 0, count = 0;
        }
    }
    // What is left after the last whole group: one character has 6 bits, too few for a byte, and
    // is refused. Two have 12 bits, of which the upper 8 are a byte: "TQ" is 19 and 16, together
    // 1232, and 1232 >> 4 is 77, "M". Three have 18 bits, of which the upper 16 are two bytes.
    if (count == 1) return std::nullopt;
    if (count == 2) bytes.push_back(static_cast<char>(bits >> 4));
    if (count == 3) {
        bytes.push_back(static_cast<char>(bits >> 10));
        bytes.push_back(static_cast<char>(bits >> 2));
    }
    return bytes;
}

std::string item(const char* kind, std::int64_t index) { return std::string(kind) + " " + std::to_string(index); }

// The column-major matrix of translation, rotation (x, y, z, w) and scale.
std::array<double, 16> trs_matrix(const std::array<double, 3>& t, const std::array<double, 4>& q,
                                  const std::array<double, 3>& s) {
    // The formula holds for a rotation of length 1; nothing here scales it to that. Each column is
    // multiplied by its own scale, so a point is scaled first, then turned, then moved. A quarter
    // turn about z, about (0, 0, 0.7071, 0.7071), gives m[0] = 0 and m[1] = 1: the x axis goes to
    // y. The elements not set stay 0.
    double x = q[0], y = q[1], z = q[2], w = q[3];
    std::array<double, 16> m{};
    m[0] = (1 - 2 * (y * y + z * z)) * s[0];
    m[1] = (2 * (x * y + z * w)) * s[0];
    m[2] = (2 * (x * z - y * w)) * s[0];
    m[4] = (2 * (x * y - z * w)) * s[1];
    m[5] = (1 - 2 * (x * x + z * z)) * s[1];
    m[6] = (2 * (y * z + x * w)) * s[1];
    m[8] = (2 * (x * z + y * w)) * s[2];
    m[9] = (2 * (y * z - x * w)) * s[2];
    m[10] = (1 - 2 * (x * x + y * y)) * s[2];
    m[12] = t[0], m[13] = t[1], m[14] = t[2], m[15] = 1;
    return m;
}

}  // namespace

SideWork::SideWork(std::function<void()> work) {
    // Held by a shared pointer, so that the work is still there for the catch below when the
    // thread cannot be started and its lambda is already gone.
    auto run = std::make_shared<std::function<void()>>(std::move(work));
    try {
        // An exception that left the work on this thread would end the program, so the work has to
        // catch its own, as read_bin does in read_parts.
        thread_ = std::thread([run] {
            objfile::leave_signals_to_other_threads();
            (*run)();
        });
    } catch (const std::system_error&) {
        (*run)();  // no thread to be had: done at once
    }
}

SideWork::~SideWork() {
    // Waits for the work to end, so whatever the work refers to must live longer than this object.
    // There is nothing to join when the work was done at once.
    if (thread_.joinable()) thread_.join();
}

// The callers count on this not returning: they use the value they have just checked on the next
// line, such as the decoded bytes of a data URI.
void GltfModel::fail(const std::string& what) const { objfile::fatalexit(path_ + ": " + what + "\n"); }

namespace {

// Typed access to the members of a JSON object, failing with the place.
class Members {
public:
    // Keeps references to the object and to the failing function, so both must outlive it. The
    // check comes first because the lookups below need an object. `where` begins each message, as
    // in "mesh 2 primitive 0 has no attributes".
    Members(const json& object, std::string where, const std::function<void(const std::string&)>& fail)
        : object_(object), where_(std::move(where)), fail_(fail) {
        if (!object_.is_object()) bad("is not an object");
    }
    [[noreturn]] void bad(const std::string& what) const {
        fail_(where_ + " " + what);
        std::abort();  // not reached: fail_ raises
    }
    bool has(const char* key) const { return object_.contains(key); }
    const json& at(const char* key) const { return object_.at(key); }
    // A member that must be there, with both ends of the range allowed. Callers pass the size of a
    // list less 1 as `most`; for an empty list that is -1, which refuses every index.
    std::int64_t integer(const char* key, std::int64_t least, std::int64_t most) const {
        if (!has(key)) bad(std::string("has no ") + key);
        return integer_of(object_.at(key), key, least, most);
    }
    std::optional<std::int64_t> optional_integer(const char* key, std::int64_t least, std::int64_t most) const {
        if (!has(key)) return std::nullopt;
        return integer_of(object_.at(key), key, least, most);
    }
    std::string string(const char* key) const {
        // A missing member and an empty string give the same result.
        if (!has(key)) return {};
        if (!object_.at(key).is_string()) bad(std::string(key) + " is not a string");
        return object_.at(key).get<std::string>();
    }
    // Absent gives nullopt, so that the caller can put in a default; a member that is there must
    // have exactly N finite numbers.
    template <std::size_t N>
    std::optional<std::array<double, N>> numbers(const char* key) const {
        if (!has(key)) return std::nullopt;
        const json& a = object_.at(key);
        if (!a.is_array() || a.size() != N) bad(std::string(key) + " is not " + std::to_string(N) + " numbers");
        std::array<double, N> v{};
        for (std::size_t i = 0; i < N; ++i) {
            if (!a[i].is_number()) bad(std::string(key) + " is not " + std::to_string(N) + " numbers");
            v[i] = a[i].get<double>();
            if (!std::isfinite(v[i])) bad(std::string(key) + " holds a number that is not finite");
        }
        return v;
    }

private:
    std::int64_t integer_of(const json& v, const char* key, std::int64_t least, std::int64_t most) const {
        if (!v.is_number_integer()) bad(std::string(key) + " is not an integer");
        // Compared as unsigned first, since a value above 2^63 - 1 would not survive the signed
        // conversion below. A `most` of -1 counts as 0 here; the value 0 then gets through and is
        // refused by the signed check.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::max<std::int64_t>(most, 0)))
            bad(std::string(key) + " " + std::to_string(v.get<std::uint64_t>()) + " is out of range");
        std::int64_t n = v.get<std::int64_t>();
        if (n < least || n > most) bad(std::string(key) + " " + std::to_string(n) + " is out of range");
        return n;
    }

    const json& object_;
    std::string where_;
    const std::function<void(const std::string&)>& fail_;
};

const json& array_of(const json& doc, const char* key) {
    // Static, because a reference to it is returned where the document lacks the key; callers can
    // then loop over a missing list as over an empty one.
    static const json empty = json::array();
    auto it = doc.find(key);
    return it == doc.end() ? empty : *it;
}

}  // namespace

std::unique_ptr<GltfModel> GltfModel::read(const std::string& path) {
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_only);
    if (!file) objfile::fatalexit("Couldn't open " + path + "\n");
    std::int64_t size = file->size();
    if (size < 0) objfile::fatalexit("Couldn't read " + path + "\n");
    // For a large BIN chunk this runs on the side thread of read_parts. It refers to `file` and
    // `path` here, which works because read_parts waits for that thread before it returns or
    // raises.
    ReadRange read = [&](std::int64_t at, std::int64_t n, char* dst) {
        for (std::int64_t done = 0; done < n;) {
            std::int64_t got = file->read_at(at + done, dst + done, static_cast<std::size_t>(n - done));
            // A read may give fewer bytes than asked for, hence the loop. No bytes at all, as when
            // the file has become shorter since its size was taken, is a failure, or the loop
            // would not end.
            if (got <= 0) objfile::fatalexit("Couldn't read " + path + "\n");
            done += got;
        }
    };
    // The names of buffer files count from the folder of the model, not from the current one.
    std::string folder = path.substr(0, objfile::file_name_start(path));
    BufferLoader load = [&](const std::string& name) { return read_model_file(folder + name); };
    return read_parts(size, read, path, load);
}

std::unique_ptr<GltfModel> GltfModel::parse(std::string bytes, const std::string& path, const BufferLoader& load) {
    ReadRange read = [&](std::int64_t at, std::int64_t n, char* dst) {
        // The parts are copied out of `bytes`, so the model does not depend on it after the call.
        bytes.copy(dst, static_cast<std::size_t>(n), static_cast<std::size_t>(at));
    };
    return read_parts(static_cast<std::int64_t>(bytes.size()), read, path, load);
}

// The file is read in its parts, and only while they are needed: the JSON
// text until its document is made, the BIN chunk from then on.
std::unique_ptr<GltfModel> GltfModel::read_parts(std::int64_t size, const ReadRange& read_into, const std::string& path,
                                                 const BufferLoader& load) {
    // Without `dst` the bytes come back in the string; with it they go there and the string
    // returned is empty.
    auto read = [&](std::int64_t at, std::int64_t n, char* dst = nullptr) {
        std::string bytes;
        if (!dst) {
            bytes.resize(static_cast<std::size_t>(n));
            dst = bytes.data();
        }
        read_into(at, n, dst);
        return bytes;
    };
    auto model = std::unique_ptr<GltfModel>(new GltfModel);
    model->path_ = path;
    // At most 20 bytes, the file header and the first chunk's header. A shorter file gives fewer,
    // so its size is checked before each look at them.
    std::string start = read(0, std::min<std::int64_t>(size, glb_header_size + chunk_header_size));
    const auto* b = reinterpret_cast<const unsigned char*>(start.data());
    std::string json_text;
    std::optional<std::pair<std::int64_t, std::int64_t>> bin;  // where the BIN chunk's data is, its length
    if (size >= 4 && le32(b) == glb_magic) {
        if (size < glb_header_size + chunk_header_size) model->fail("truncated glb header");
        if (le32(b + 4) != glb_version) model->fail("glb version " + std::to_string(le32(b + 4)) + ", not 2");
        // Compared in 64 bits: a file of 2^32 + 100 bytes does not match a header that says 100.
        if (le32(b + 8) != static_cast<std::uint64_t>(size)) model->fail("the glb header's length is not the file's");
        std::int64_t json_length = le32(b + 12);
        if (le32(b + 16) != json_chunk_type) model->fail("the first chunk is not JSON");
        std::int64_t at = glb_header_size + chunk_header_size;
        if (json_length > size - at) model->fail("the JSON chunk passes the end of the file");
        json_text = read(at, json_length);
        at += json_length;
        // Fewer than 8 bytes after the JSON chunk, or a second chunk of another type, count as no
        // BIN chunk. That is a fault only if a buffer without a uri needs it. Chunks after the
        // second are not looked at.
        if (size - at >= chunk_header_size) {
            std::string header = read(at, chunk_header_size);
            const auto* h = reinterpret_cast<const unsigned char*>(header.data());
            if (le32(h + 4) == bin_chunk_type) {
                std::int64_t bin_length = le32(h);
                if (bin_length > size - at - chunk_header_size) model->fail("the BIN chunk passes the end of the file");
                bin = {at + chunk_header_size, bin_length};
            }
        }
    } else {
        json_text = read(0, size);
    }
    auto document = read_gltf_document(json_text);
    if (!document || !document->tree.is_object()) model->fail("the glTF JSON does not parse");
    // The swap gives the text's memory back at once, where clear could keep it until the end of
    // the function.
    std::string().swap(json_text);
    // The BIN chunk's bytes are read while the document is made into the
    // model: its room, which the accessors are checked against and point
    // into, is there from the start. A fault of the document is reported
    // before one of the reading.
    std::exception_ptr unread;
    // Declared after `read`, `model` and `unread`, so that when load raises it is destroyed before
    // them: its destructor waits for the thread that still uses all three.
    std::optional<SideWork> bin_reading;
    if (bin) {
        // An empty chunk still gets one byte of room, so that bin_.data() is not null; load takes
        // null there to mean that the file has no BIN chunk.
        model->bin_bytes_.reset(new char[static_cast<std::size_t>(std::max<std::int64_t>(bin->second, 1))]);
        model->bin_ = std::string_view(model->bin_bytes_.get(), static_cast<std::size_t>(bin->second));
        auto read_bin = [&, bin] {
            try {
                read(bin->first, bin->second, model->bin_bytes_.get());
            } catch (...) {
                // Kept for the caller's thread, which raises it again once load has found no
                // fault.
                unread = std::current_exception();
            }
        };
        // load may run while the bytes are still coming in, so it may check sizes and make
        // pointers into bin_ but must not read what is there.
        if (bin->second >= side_reading) bin_reading.emplace(read_bin);
        else read_bin();
    }
    try {
        model->load(*document, load);
    } catch (const json::exception& e) {
        model->fail(std::string("bad glTF: ") + e.what());
    }
    document.reset();
    // Waits for the reading. Only after this may `unread` be looked at, as the thread may write it
    // until then, and only then are the model's bytes complete.
    bin_reading.reset();
    if (unread) std::rethrow_exception(unread);
    return model;
}

void GltfModel::load(GltfDocument& document, const BufferLoader& load) {
    const json& doc = document.tree;
    std::function<void(const std::string&)> failing = [this](const std::string& what) { fail(what); };
    // The first entry already fails; an empty list passes.
    if (doc.contains("extensionsRequired")) {
        for (const json& e : doc.at("extensionsRequired"))
            fail("needs the extension " + (e.is_string() ? e.get<std::string>() : e.dump()) + ", which is not read");
    }

    const json& buffers = array_of(doc, "buffers");
    // The views of the buffers stay where they are, short strings as well.
    external_.reserve(buffers.size());
    for (std::size_t k = 0; k < buffers.size(); ++k) {
        Members buffer(buffers[k], item("buffer", static_cast<std::int64_t>(k)), failing);
        std::int64_t length = buffer.integer("byteLength", 0, std::numeric_limits<std::int64_t>::max());
        std::string_view data;
        if (!buffer.has("uri")) {
            // Only the first buffer can stand for the BIN chunk.
            if (k != 0 || bin_.data() == nullptr) buffer.bad("has no uri and no BIN chunk");
            data = bin_;
        } else {
            std::string uri = buffer.string("uri");
            if (uri.starts_with("data:")) {
                // A data URI looks like "data:application/octet-stream;base64,AAAA": the part
                // before the comma has to name base64, and the part after it is decoded.
                std::size_t comma = uri.find(',');
                if (comma == std::string::npos || uri.substr(0, comma).find(";base64") == std::string::npos)
                    buffer.bad("has a data URI that is not base64");
                auto decoded = from_base64(std::string_view(uri).substr(comma + 1));
                if (!decoded) buffer.bad("has a data URI that is not base64");
                external_.push_back(std::move(*decoded));
            } else {
                // The uri is used as a file name just as it is written, without decoding percent
                // escapes, so one that has a % is refused too.
                if (!inside_folder(uri) || uri.find('%') != std::string::npos)
                    buffer.bad("uri " + uri + " is outside the model's folder");
                auto file = load(uri);
                if (!file) buffer.bad("uri " + uri + " cannot be read");
                external_.push_back(std::move(*file));
            }
            // Points into the string just stored. Each buffer adds at most one string, so the room
            // reserved above is enough and no string moves under its view.
            data = external_.back();
        }
        // The data may be longer than byteLength, as when a buffer of 10 bytes lies in a chunk
        // padded to 12; the view is then cut to 10.
        if (length > static_cast<std::int64_t>(data.size())) buffer.bad("is shorter than its byteLength");
        buffers_.push_back(data.substr(0, static_cast<std::size_t>(length)));
    }

    // The lists are made to measure: they are kept to the end.
    materials_.reserve(array_of(doc, "materials").size());
    for (const json& m : array_of(doc, "materials")) {
        Members material(m, item("material", static_cast<std::int64_t>(materials_.size())), failing);
        GltfMaterial g;
        g.name = material.string("name");
        if (material.has("pbrMetallicRoughness")) {
            Members pbr(material.at("pbrMetallicRoughness"), item("material", static_cast<std::int64_t>(materials_.size())),
                        failing);
            // The fourth number, alpha, must be there and finite but is not kept.
            if (auto factor = pbr.numbers<4>("baseColorFactor")) g.base_colour = {(*factor)[0], (*factor)[1], (*factor)[2]};
            g.textured = pbr.has("baseColorTexture");
        }
        materials_.push_back(std::move(g));
    }

    const json& meshes = array_of(doc, "meshes");
    meshes_.reserve(meshes.size());
    const std::int64_t accessor_count = static_cast<std::int64_t>(array_of(doc, "accessors").size());
    for (std::size_t k = 0; k < meshes.size(); ++k) {
        Members mesh(meshes[k], item("mesh", static_cast<std::int64_t>(k)), failing);
        mesh_names_.push_back(mesh.string("name"));
        std::vector<GltfPrimitive> primitives;
        if (mesh.has("primitives")) primitives.reserve(mesh.at("primitives").size());
        if (!mesh.has("primitives") || !mesh.at("primitives").is_array()) mesh.bad("has no primitives");
        for (const json& p : mesh.at("primitives")) {
            std::string where = item("mesh", static_cast<std::int64_t>(k)) + " primitive " + std::to_string(primitives.size());
            Members primitive(p, where, failing);
            // A missing mode means triangles, as glTF has it; the other modes from 0 to 6 are
            // valid glTF but are refused here.
            if (primitive.optional_integer("mode", 0, 6).value_or(gl_triangles) != gl_triangles)
                primitive.bad("is not made of triangles");
            GltfPrimitive g;
            g.material = primitive.optional_integer("material", 0, static_cast<std::int64_t>(materials_.size()) - 1);
            if (!primitive.has("attributes")) primitive.bad("has no attributes");
            Members attributes(primitive.at("attributes"), where + " attributes", failing);
            g.positions = accessor(doc, attributes.integer("POSITION", 0, accessor_count - 1), 3, false);
            if (auto t = attributes.optional_integer("TEXCOORD_0", 0, accessor_count - 1)) g.texcoords = accessor(doc, *t, 2, false);
            // An index picks a position and its texture coordinate together, so each position
            // needs one. More coordinates than positions do no harm.
            if (g.texcoords && g.texcoords->count() < g.positions.count()) primitive.bad("has fewer texture coordinates than positions");
            if (auto i = primitive.optional_integer("indices", 0, accessor_count - 1)) g.indices = accessor(doc, *i, 1, true);
            // Without indices each position is one corner. 12 corners are 4 triangles; 13 are
            // refused.
            std::int64_t corners = g.indices ? g.indices->count() : g.positions.count();
            if (corners % 3 != 0) primitive.bad("has a count of corners that is no count of triangles");
            // The primitive is added to the list only at the end of this loop, so the list's size
            // is still its own index, the second half of the key under which the document keeps
            // the corners. The sizes are moved out, not copied, as there may be one for each face.
            if (auto listed = document.corners.find({k, primitives.size()}); listed != document.corners.end()) {
                if (listed->second.bad) primitive.bad("extras.corners holds a face size that is not one");
                g.corners = std::move(listed->second.sizes);
            } else if (primitive.has("extras") && primitive.at("extras").is_object() &&
                       primitive.at("extras").contains("corners")) {
                primitive.bad("extras.corners is not a list");
            }
            primitives.push_back(std::move(g));
        }
        meshes_.push_back(std::move(primitives));
    }

    const json& nodes = array_of(doc, "nodes");
    nodes_.reserve(nodes.size());
    const std::int64_t node_count = static_cast<std::int64_t>(nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        Members node(nodes[k], item("node", static_cast<std::int64_t>(k)), failing);
        GltfNode g;
        g.name = node.string("name");
        g.mesh = node.optional_integer("mesh", 0, static_cast<std::int64_t>(meshes_.size()) - 1);
        if (node.has("children")) {
            if (!node.at("children").is_array()) node.bad("children is not a list");
            for (const json& c : node.at("children")) {
                // A child may come later in the list than its parent, so it is checked against the
                // count of all nodes, not those read so far.
                if (!c.is_number_integer() || c.get<std::int64_t>() < 0 || c.get<std::int64_t>() >= node_count)
                    node.bad("has a child that is no node");
                g.children.push_back(c.get<std::int64_t>());
            }
        }
        auto t = node.numbers<3>("translation").value_or(std::array<double, 3>{0, 0, 0});
        auto r = node.numbers<4>("rotation").value_or(std::array<double, 4>{0, 0, 0, 1});
        auto s = node.numbers<3>("scale").value_or(std::array<double, 3>{1, 1, 1});
        g.translation = t;
        g.matrix = trs_matrix(t, r, s);
        // Says whether there is more than a translation. The comparison is exact and by value: a
        // rotation of (0, 0, 0, -1) turns nothing but still counts.
        g.transformed = r != std::array<double, 4>{0, 0, 0, 1} || s != std::array<double, 3>{1, 1, 1};
        if (auto m = node.numbers<16>("matrix")) {
            // A matrix replaces the one made from translation, rotation and scale when a node has
            // both; `transformed` stays set if those had set it.
            g.matrix = *m;
            g.translation = {(*m)[12], (*m)[13], (*m)[14]};
            const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // Elements 0 to 11 are the first three columns; 12 to 14 are the translation, which
            // does not count as a transform.
            for (int i = 0; i < 12; ++i)
                if ((*m)[static_cast<std::size_t>(i)] != identity[static_cast<std::size_t>(i)]) g.transformed = true;
        }
        // Copied, not moved: a moved value would keep its memory amid the
        // document's, which then could not be used again as a whole.
        if (node.has("extras")) g.extras = node.at("extras");
        nodes_.push_back(std::move(g));
    }
    // A node that is its own ancestor would make the walk endless.
    std::vector<int> parents(nodes_.size(), 0);
    // With one parent at most, each node of a cycle has its only parent inside the cycle, so a
    // walk from a node without a parent cannot get in. In 0 → 1 → 2 → 1, node 1 has two parents
    // and fails; in 1 → 2 → 1 alone, neither node can be a root. A child listed twice fails as
    // well.
    for (const GltfNode& n : nodes_)
        for (std::int64_t c : n.children)
            if (++parents[static_cast<std::size_t>(c)] > 1) fail(item("node", c) + " has more than one parent");

    const json& scenes = array_of(doc, "scenes");
    if (!scenes.empty()) {
        // Without a "scene" member the first scene is taken.
        std::int64_t scene = 0;
        if (doc.contains("scene")) {
            Members top(doc, "the document", failing);
            scene = top.integer("scene", 0, static_cast<std::int64_t>(scenes.size()) - 1);
        }
        Members s(scenes[static_cast<std::size_t>(scene)], item("scene", scene), failing);
        if (s.has("nodes")) {
            for (const json& n : s.at("nodes")) {
                if (!n.is_number_integer() || n.get<std::int64_t>() < 0 || n.get<std::int64_t>() >= node_count)
                    s.bad("has a node that is no node");
                // Such a root would break the rule above: a walk from it could go round a cycle,
                // or come to the same node again from its parent.
                if (parents[static_cast<std::size_t>(n.get<std::int64_t>())] != 0) s.bad("has a root that is a child");
                roots_.push_back(n.get<std::int64_t>());
            }
        }
    } else {
        // Without scenes, each node that is nobody's child is a root.
        for (std::int64_t k = 0; k < node_count; ++k)
            if (parents[static_cast<std::size_t>(k)] == 0) roots_.push_back(k);
    }
}

// Needs buffers_ to be complete, which is why load makes the buffers before the meshes.
// `components` is 3 for positions and 2 for texture coordinates; for indices the type must be
// SCALAR. The limits of view and buffer are checked before the pointer is made.
GltfAccessor GltfModel::accessor(const json& doc, std::int64_t index, int components, bool indices) const {
    std::function<void(const std::string&)> failing = [this](const std::string& what) { fail(what); };
    Members a(doc.at("accessors").at(static_cast<std::size_t>(index)), item("accessor", index), failing);
    if (a.has("sparse")) a.bad("is sparse, which is not read");
    if (a.has("normalized") && a.at("normalized") == true) a.bad("is normalized, which is not read");
    std::string type = a.string("type");
    std::int64_t component_type = a.integer("componentType", 0, std::numeric_limits<std::int32_t>::max());
    int size = 0;
    if (indices) {
        if (type != "SCALAR") a.bad("of indices is not SCALAR");
        if (component_type == gl_unsigned_byte) size = 1;
        else if (component_type == gl_unsigned_short) size = 2;
        else if (component_type == gl_unsigned_int) size = 4;
        else a.bad("of indices is not of unsigned integers");
    } else {
        if (type != (components == 3 ? "VEC3" : "VEC2")) a.bad(std::string("is not ") + (components == 3 ? "VEC3" : "VEC2"));
        if (component_type != gl_float) a.bad("is not of floats");
        size = 4;
    }
    GltfAccessor result;
    result.component_size_ = size;
    result.count_ = a.integer("count", 0, std::numeric_limits<std::uint32_t>::max());
    if (!a.has("bufferView")) a.bad("has no bufferView");
    const json& views = doc.at("bufferViews");
    std::int64_t view_index = a.integer("bufferView", 0, static_cast<std::int64_t>(views.size()) - 1);
    std::int64_t offset = a.optional_integer("byteOffset", 0, std::numeric_limits<std::uint32_t>::max()).value_or(0);

    Members view(views.at(static_cast<std::size_t>(view_index)), item("bufferView", view_index), failing);
    std::int64_t buffer = view.integer("buffer", 0, static_cast<std::int64_t>(buffers_.size()) - 1);
    std::int64_t view_offset = view.optional_integer("byteOffset", 0, std::numeric_limits<std::int64_t>::max()).value_or(0);
    std::int64_t view_length = view.integer("byteLength", 0, std::numeric_limits<std::int64_t>::max());
    std::int64_t element = size * (indices ? 1 : components);
    // Without a byteStride the elements lie one after the other: 12 bytes apart for VEC3 floats, 2
    // for indices of unsigned shorts.
    std::int64_t stride = view.optional_integer("byteStride", 4, max_stride).value_or(element);
    // For VEC3 floats a stride of 8 is less than the 12 bytes of an element, and 14 is no multiple
    // of the 4 bytes of a float; both are refused.
    if (stride < element || stride % size != 0) view.bad("has a byteStride that does not fit " + item("accessor", index));
    std::string_view data = buffers_[static_cast<std::size_t>(buffer)];
    // Offset and length may each be close to the largest 64-bit number, so they are not added but
    // the offset is taken from the size: in a buffer of 100 bytes, a view at 40 may have 60 bytes,
    // not 61.
    if (view_offset > static_cast<std::int64_t>(data.size()) || view_length > static_cast<std::int64_t>(data.size()) - view_offset)
        view.bad("passes the end of " + item("buffer", buffer));
    // Within the view: offset + stride × (count - 1) + element; the factors
    // are at most 2^32 and 252, so nothing overflows.
    if (result.count_ > 0 && (offset > view_length || stride * (result.count_ - 1) + element > view_length - offset))
        a.bad("passes the end of " + item("bufferView", view_index));
    // The last element needs no gap after it: 3 elements of 12 bytes with stride 16 at offset 4
    // end at 4 + 16 × 2 + 12 = 48, so a view of 48 bytes is enough.
    result.data_ = reinterpret_cast<const unsigned char*>(data.data()) + view_offset + offset;
    result.stride_ = stride;
    return result;
}

}  // namespace interchange
