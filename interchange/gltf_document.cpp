#include "interchange/gltf_document.hpp"

#include <initializer_list>
#include <string>

namespace interchange {

namespace {

using json = nlohmann::ordered_json;

// What a value of the document is to the reader, which decides what of it
// is kept.
enum class Part {
    keep,              // kept whole
    skip,              // passed over
    root,              // the document
    list,              // a list of the document: accessors, nodes, ...
    element,           // an object of such a list
    pbr,               // a material's pbrMetallicRoughness
    primitives,        // a mesh's list of primitives
    primitive,
    attributes,        // a primitive's attributes
    primitive_extras,
    corners,           // a primitive's extras.corners, kept apart
    node_extras,
    exported,          // a node's extras.exported
};

// Which list of the document an element belongs to.
enum class Kind { none, accessor, buffer_view, buffer, material, mesh, node, scene };

constexpr std::int64_t max_face_size = std::int64_t{1} << 30;

bool one_of(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (key == name) return true;
    return false;
}

Kind list_kind(const std::string& key) {
    if (key == "accessors") return Kind::accessor;
    if (key == "bufferViews") return Kind::buffer_view;
    if (key == "buffers") return Kind::buffer;
    if (key == "materials") return Kind::material;
    if (key == "meshes") return Kind::mesh;
    if (key == "nodes") return Kind::node;
    if (key == "scenes") return Kind::scene;
    return Kind::none;
}

// The members of a list's element that the reader looks at; the ones with
// parts of their own are picked out in `member_part`.
bool element_member(Kind kind, const std::string& key) {
    switch (kind) {
    case Kind::accessor:
        return one_of(key, {"sparse", "normalized", "type", "componentType", "count", "bufferView", "byteOffset"});
    case Kind::buffer_view: return one_of(key, {"buffer", "byteOffset", "byteLength", "byteStride"});
    case Kind::buffer: return one_of(key, {"byteLength", "uri"});
    case Kind::material: return key == "name";
    case Kind::mesh: return key == "name";
    case Kind::node: return one_of(key, {"name", "mesh", "children", "translation", "rotation", "scale", "matrix"});
    case Kind::scene: return key == "nodes";
    case Kind::none: break;
    }
    return false;
}

class DocumentBuilder : public nlohmann::json_sax<json> {
public:
    explicit DocumentBuilder(GltfDocument& document) : document_(document) {}

    bool null() override { return scalar(nullptr, false); }
    bool boolean(bool value) override { return scalar(value, false); }
    bool number_integer(number_integer_t value) override { return scalar(value, value >= 3 && value <= max_face_size); }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(value, value >= 3 && value <= static_cast<number_unsigned_t>(max_face_size));
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value, false); }
    bool string(string_t& value) override { return scalar(std::move(value), false); }
    bool binary(binary_t&) override { return true; }  // JSON text has none

    bool start_object(std::size_t) override { return open(json::object(), true); }
    bool start_array(std::size_t) override { return open(json::array(), false); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        json* value;  // the container being filled; null where nothing is kept
        Part part;
        Kind kind;
        std::size_t count = 0;  // the elements of an array so far
    };

    // The part of the value that comes next, an object, an array or
    // neither, in the container on top.
    Part next_part(bool object, bool array) {
        if (frames_.empty()) return object ? Part::root : Part::keep;
        Frame& parent = frames_.back();
        switch (parent.part) {
        case Part::keep: return Part::keep;
        case Part::skip: return Part::skip;
        case Part::corners: return Part::skip;
        case Part::list: return object ? Part::element : Part::keep;
        case Part::primitives: return object ? Part::primitive : Part::keep;
        default: return member_part(parent, object, array);
        }
    }

    Part member_part(const Frame& parent, bool object, bool array) {
        const std::string& key = key_;
        switch (parent.part) {
        case Part::root:
            if (key == "extensionsRequired" || key == "scene") return Part::keep;
            if (list_kind(key) == Kind::none) return Part::skip;
            if (key == "meshes") document_.corners.clear();
            return array ? Part::list : Part::keep;
        case Part::element:
            if (element_member(parent.kind, key)) return Part::keep;
            if (parent.kind == Kind::material && key == "pbrMetallicRoughness") return object ? Part::pbr : Part::keep;
            if (parent.kind == Kind::mesh && key == "primitives") {
                forget_corners_of_mesh(mesh_);
                return array ? Part::primitives : Part::keep;
            }
            if (parent.kind == Kind::node && key == "extras") return object ? Part::node_extras : Part::keep;
            return Part::skip;
        case Part::pbr: return one_of(key, {"baseColorFactor", "baseColorTexture"}) ? Part::keep : Part::skip;
        case Part::primitive:
            if (one_of(key, {"mode", "material", "indices"})) return Part::keep;
            if (key == "attributes") return object ? Part::attributes : Part::keep;
            if (key == "extras") {
                document_.corners.erase({mesh_, primitive_});
                return object ? Part::primitive_extras : Part::keep;
            }
            return Part::skip;
        case Part::attributes: return one_of(key, {"POSITION", "TEXCOORD_0"}) ? Part::keep : Part::skip;
        case Part::primitive_extras:
            if (key != "corners") return Part::skip;
            document_.corners.erase({mesh_, primitive_});
            return array ? Part::corners : Part::keep;
        case Part::node_extras:
            if (one_of(key, {"orientation", "position", "object"})) return Part::keep;
            return key == "exported" ? (object ? Part::exported : Part::keep) : Part::skip;
        case Part::exported: return key == "position" ? Part::keep : Part::skip;
        default: return Part::skip;
        }
    }

    void forget_corners_of_mesh(std::size_t mesh) {
        auto& lists = document_.corners;
        lists.erase(lists.lower_bound({mesh, 0}), lists.upper_bound({mesh, SIZE_MAX}));
    }

    // Stores `value` where the parser is: the document, the next element
    // of an array or the member of the last key; null when it is not kept.
    json* place(json&& value, Part part) {
        if (part == Part::skip) return nullptr;
        if (frames_.empty()) {
            document_.tree = std::move(value);
            return &document_.tree;
        }
        json& parent = *frames_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& member = parent[key_];
        member = std::move(value);
        return &member;
    }

    // The index of the next element of the array on top (0 elsewhere),
    // counted.
    std::size_t next_index() {
        if (frames_.empty()) return 0;
        Frame& parent = frames_.back();
        if (parent.value && !parent.value->is_array() && parent.part != Part::corners) return 0;
        return parent.count++;
    }

    bool scalar(json&& value, bool face_size) {
        if (!frames_.empty() && frames_.back().part == Part::corners) {
            if (face_size) corners_->sizes.push_back(static_cast<std::uint32_t>(value.get<std::int64_t>()));
            else corners_->bad = true;
            return true;
        }
        Part part = next_part(false, false);
        next_index();
        place(std::move(value), part);
        return true;
    }

    bool open(json&& container, bool object) {
        if (!frames_.empty() && frames_.back().part == Part::corners) corners_->bad = true;
        Part part = next_part(object, !object);
        Kind kind = frames_.empty() ? Kind::none : frames_.back().kind;
        if (part == Part::list) kind = list_kind(key_);
        std::size_t index = next_index();
        if (part == Part::element && kind == Kind::mesh) mesh_ = index;
        if (part == Part::primitive) primitive_ = index;
        if (part == Part::corners) corners_ = &document_.corners[{mesh_, primitive_}];
        json* value = part == Part::corners ? nullptr : place(std::move(container), part);
        frames_.push_back({value, part, kind});
        return true;
    }

    bool close() {
        // A list of every face of a model is kept without room to spare.
        if (frames_.back().part == Part::corners) corners_->sizes.shrink_to_fit();
        frames_.pop_back();
        return true;
    }

    GltfDocument& document_;
    std::vector<Frame> frames_;
    std::string key_;
    std::size_t mesh_ = 0;       // the mesh being read
    std::size_t primitive_ = 0;  // its primitive being read
    CornerList* corners_ = nullptr;  // the corners list being read (nothing is erased meanwhile)
};

}  // namespace

std::optional<GltfDocument> read_gltf_document(std::string_view text) {
    GltfDocument document;
    DocumentBuilder builder(document);
    if (!json::sax_parse(text.data(), text.data() + text.size(), &builder)) return std::nullopt;
    return document;
}

}  // namespace interchange
