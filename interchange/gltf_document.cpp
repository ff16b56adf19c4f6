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

// The lists of plain numbers (digits only, no leading zero, at most 18
// digits: numbers the parser gives as unsigned) that follow a "corners"
// key, read ahead of the parser: in an exported model they are most of the
// text, and the parser's reading of each number costs. Each is replaced in
// the text that is parsed by the string "\u0000", which no string of a
// text without that escape can hold; where the parser meets it, the
// builder takes the list's values as the parser would have given them. A
// list anywhere, in any text: where the text does not parse, it does not
// parse with the lists replaced either, as they are values in their own
// right.
struct PlainList {
    std::string_view text;  // "[...]", in the original text
    CornerList corners;     // its values as face sizes
};

struct ReadAhead {
    bool replaced = false;
    std::string text;  // the text to parse, where lists were replaced
    std::vector<PlainList> lists;
};

constexpr std::string_view list_marker = "\"\\u0000\"";

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::size_t after_space(std::string_view text, std::size_t at) {
    while (at < text.size() && json_space(text[at])) ++at;
    return at;
}

// Reads the numbers of a plain list from `text` (what `list` starts with)
// into `values`; false where it is no plain list. Sets the list's length.
template <class Value>
bool read_plain_list(std::string_view& list, const Value& value) {
    std::size_t at = after_space(list, 1);
    if (at >= list.size() || list[at] == ']') return false;  // an empty list is the parser's
    for (;;) {
        if (at >= list.size() || !digit(list[at])) return false;
        if (list[at] == '0' && at + 1 < list.size() && digit(list[at + 1])) return false;
        std::uint64_t v = 0;
        std::size_t start = at;
        while (at < list.size() && digit(list[at])) v = v * 10 + static_cast<std::uint64_t>(list[at++] - '0');
        if (at - start > 18) return false;
        value(v);
        at = after_space(list, at);
        if (at < list.size() && list[at] == ']') {
            list = list.substr(0, at + 1);
            return true;
        }
        if (at >= list.size() || list[at] != ',') return false;
        at = after_space(list, at + 1);
    }
}

bool face_size(std::uint64_t v) { return v >= 3 && v <= static_cast<std::uint64_t>(max_face_size); }

ReadAhead read_plain_lists(std::string_view text) {
    ReadAhead ahead;
    if (text.find("\\u0000") != std::string_view::npos) return ahead;
    std::size_t copied = 0;  // the text before this is in ahead.text
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '"') {
            ++at;
            continue;
        }
        std::size_t start = at + 1, end = start;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) break;
        at = end + 1;
        if (text.substr(start, end - start) != "corners") continue;
        std::size_t colon = after_space(text, at);
        if (colon >= text.size() || text[colon] != ':') continue;
        std::size_t open = after_space(text, colon + 1);
        if (open >= text.size() || text[open] != '[') continue;
        PlainList list{text.substr(open), {}};
        CornerList& corners = list.corners;
        if (!read_plain_list(list.text, [&corners](std::uint64_t v) {
                if (face_size(v)) corners.sizes.push_back(static_cast<std::uint32_t>(v));
                else corners.bad = true;
            }))
            continue;
        if (!ahead.replaced) ahead.text.reserve(text.size());
        ahead.replaced = true;
        ahead.text.append(text.substr(copied, open - copied)).append(list_marker);
        at = copied = open + list.text.size();
        ahead.lists.push_back(std::move(list));
    }
    if (ahead.replaced) ahead.text.append(text.substr(copied));
    return ahead;
}

class DocumentBuilder : public nlohmann::json_sax<json> {
public:
    DocumentBuilder(GltfDocument& document, std::vector<PlainList>& lists) : document_(document), lists_(lists) {}

    bool null() override { return scalar(nullptr, false); }
    bool boolean(bool value) override { return scalar(value, false); }
    bool number_integer(number_integer_t value) override { return scalar(value, value >= 3 && value <= max_face_size); }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar(value, value >= 3 && value <= static_cast<number_unsigned_t>(max_face_size));
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value, false); }
    bool string(string_t& value) override {
        if (value.size() == 1 && value[0] == '\0' && next_list_ < lists_.size()) return plain_list(lists_[next_list_++]);
        return scalar(std::move(value), false);
    }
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

    // The events of a list read ahead, as the parser gives them.
    bool plain_list(PlainList& list) {
        open(json::array(), false);
        if (frames_.back().part == Part::corners && corners_->sizes.empty()) {
            corners_->sizes = std::move(list.corners.sizes);
            corners_->bad = corners_->bad || list.corners.bad;
        } else {
            read_plain_list(list.text, [this](std::uint64_t v) { number_unsigned(v); });
        }
        return close();
    }

    GltfDocument& document_;
    std::vector<PlainList>& lists_;
    std::size_t next_list_ = 0;
    std::vector<Frame> frames_;
    std::string key_;
    std::size_t mesh_ = 0;       // the mesh being read
    std::size_t primitive_ = 0;  // its primitive being read
    CornerList* corners_ = nullptr;  // the corners list being read (nothing is erased meanwhile)
};

}  // namespace

std::optional<GltfDocument> read_gltf_document(std::string_view text) {
    GltfDocument document;
    ReadAhead ahead = read_plain_lists(text);
    DocumentBuilder builder(document, ahead.lists);
    std::string_view parsed = ahead.replaced ? std::string_view(ahead.text) : text;
    if (!json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder)) return std::nullopt;
    return document;
}

}  // namespace interchange
