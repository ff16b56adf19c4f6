// A reader of glTF 2.0 models, binary (.glb) or JSON (.gltf) with their
// buffers, for the import. It reads what a mesh import needs: the nodes of
// the default scene with their meshes and transforms, the triangles of each
// primitive, positions, first texture coordinates, materials, and the
// extras that meshconv writes. Images are never read.
//
// The file is outside input. Every index, offset, length and stride is
// checked against what is really there before any value is read (an
// accessor within its buffer view, the view within its buffer, the buffer
// within the file), and a fault ends the reading through `fatalexit` with
// the file name and the place ("model.glb: accessor 3: ..."). Refused as
// well: extensions the file requires, sparse and normalized accessors,
// accessors without a buffer view, primitives of other modes than
// triangles, and a buffer `uri` that leaves the model's folder or is a URL
// (a `data:` URI in base64 is read).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interchange/gltf_document.hpp"

namespace interchange {

// Elements of a checked accessor, read in place from its buffer.
class GltfAccessor {
public:
    std::int64_t count() const { return count_; }
    // Component `c` of element `i` of a float accessor.
    float component(std::int64_t i, int c) const {
        std::uint32_t bits = le32(data_ + i * stride_ + 4 * c);
        return std::bit_cast<float>(bits);
    }
    // Element `i` of an index accessor (unsigned byte, short or int).
    std::uint32_t index(std::int64_t i) const {
        const unsigned char* p = data_ + i * stride_;
        switch (component_size_) {
        case 1: return p[0];
        case 2: return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
        default: return le32(p);
        }
    }
    // Tells that element `i` (one of the accessor's) is read soon: its
    // memory is fetched meanwhile.
    void expect(std::int64_t i) const { __builtin_prefetch(data_ + i * stride_); }
    // What tells accessors of the same elements apart from others.
    std::pair<const void*, std::int64_t> identity() const { return {data_, stride_}; }

private:
    friend class GltfModel;
    static std::uint32_t le32(const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    const unsigned char* data_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t stride_ = 0;
    int component_size_ = 4;
};

struct GltfPrimitive {
    std::optional<std::int64_t> material;
    GltfAccessor positions;
    std::optional<GltfAccessor> texcoords;
    std::optional<GltfAccessor> indices;  // none: the vertices in order
    // The face sizes of `extras.corners`, as meshconv writes them.
    std::optional<std::vector<std::uint32_t>> corners;
};

struct GltfMaterial {
    std::string name;
    std::array<double, 3> base_colour = {1, 1, 1};  // linear, glTF's default white
    bool textured = false;                          // has a baseColorTexture
};

struct GltfNode {
    std::string name;
    std::optional<std::int64_t> mesh;
    std::vector<std::int64_t> children;
    std::array<double, 3> translation = {0, 0, 0};
    // True when the node rotates, scales or has a matrix other than the
    // identity.
    bool transformed = false;
    std::array<double, 16> matrix{};  // column-major, the node's local transform
    nlohmann::ordered_json extras;           // null when there are none
};

// Work done on a thread of its own, waited for when the object goes.
class SideWork {
public:
    explicit SideWork(std::function<void()> work);
    ~SideWork();
    SideWork(const SideWork&) = delete;
    SideWork& operator=(const SideWork&) = delete;

private:
    std::thread thread_;
};

class GltfModel {
public:
    // Reads `path`, a .glb or a .gltf file, with its buffers.
    static std::unique_ptr<GltfModel> read(const std::string& path);
    // The same for the bytes of a file named `path` (for messages and the
    // folder of its buffers), external buffers read through `load`.
    using BufferLoader = std::function<std::optional<std::string>(const std::string& name)>;
    static std::unique_ptr<GltfModel> parse(std::string bytes, const std::string& path, const BufferLoader& load);

    const std::vector<GltfMaterial>& materials() const { return materials_; }
    const std::vector<GltfNode>& nodes() const { return nodes_; }
    // The root nodes of the default scene (of the first, when none is named).
    const std::vector<std::int64_t>& roots() const { return roots_; }
    std::int64_t meshes() const { return static_cast<std::int64_t>(meshes_.size()); }
    const std::vector<GltfPrimitive>& primitives(std::int64_t mesh) const { return meshes_[static_cast<std::size_t>(mesh)]; }
    const std::string& mesh_name(std::int64_t mesh) const { return mesh_names_[static_cast<std::size_t>(mesh)]; }

private:
    // Reads the `n` bytes from `at` on of a file of a known size into `dst`.
    using ReadRange = std::function<void(std::int64_t at, std::int64_t n, char* dst)>;
    static std::unique_ptr<GltfModel> read_parts(std::int64_t size, const ReadRange& read, const std::string& path,
                                                 const BufferLoader& load);
    void load(GltfDocument& document, const BufferLoader& load);
    GltfAccessor accessor(const nlohmann::ordered_json& doc, std::int64_t index, int components, bool indices) const;
    [[noreturn]] void fail(const std::string& what) const;

    std::string path_;
    std::unique_ptr<char[]> bin_bytes_;  // the BIN chunk of a .glb
    std::string_view bin_;               // its view; null without one
    std::vector<std::string> external_;  // buffers of their own
    std::vector<std::string_view> buffers_;
    std::vector<GltfMaterial> materials_;
    std::vector<GltfNode> nodes_;
    std::vector<std::int64_t> roots_;
    std::vector<std::vector<GltfPrimitive>> meshes_;
    std::vector<std::string> mesh_names_;
};

}  // namespace interchange
