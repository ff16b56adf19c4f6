// A reader of Wavefront OBJ models and their MTL material libraries, for
// the import. It reads the file in chunks of whole lines, a few threads
// side by side on a large one, and hands on what the lines hold in their
// order; only the counts of vertices and texture coordinates are kept, to
// check the indices of the faces. What it needs of the format: `v`, `vt`,
// `f`, `usemtl`, `mtllib`; other lines (normals, groups, smoothing, lines,
// points) are passed over.
//
// The file is outside input: a fault ends the reading through `fatalexit`
// with the file name and line ("model.obj:12: ..."): an index of no vertex
// read so far (1-based; negative counts from the last one), a number that
// is not one or not finite, a face of fewer than 3 corners, an `mtllib`
// outside the model's folder (an absolute path, `..`, a URL) or missing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace interchange {

// A material of an MTL library: its name, its diffuse colour `Kd` as
// written, and whether it has a diffuse texture (`map_Kd`).
struct MtlMaterial {
    std::string name;
    std::optional<std::array<double, 3>> kd;
    bool textured = false;
};

// A corner of a face: 0-based numbers of its vertex and texture
// coordinates (none: -1), each checked against what was read before it.
struct ObjCorner {
    std::int64_t position = 0;
    std::int64_t texcoord = -1;
};

// What the reader hands on. `line` is the line of the model it came from.
class ObjConsumer {
public:
    virtual ~ObjConsumer() = default;
    // The materials of a library that an `mtllib` line names.
    virtual void materials(std::vector<MtlMaterial> library) = 0;
    virtual void position(const std::array<double, 3>& xyz, std::int64_t line) = 0;
    virtual void texcoord(const std::array<double, 2>& uv, std::int64_t line) = 0;
    // The faces from here on have the material of this name, whose
    // std::hash is `hash`.
    virtual void use_material(std::string_view name, std::size_t hash, std::int64_t line) = 0;
    // A `usemtl` of a name of this hash comes soon: what is kept of the
    // name may be fetched ahead.
    virtual void expect_material(std::size_t) {}
    virtual void face(std::span<const ObjCorner> corners, std::int64_t line) = 0;
};

// Reads the model at `path` into `consumer`; its libraries are read from
// its folder.
void read_obj(const std::string& path, ObjConsumer& consumer);

// The text of the library an `mtllib` line names (checked to be inside the
// folder); nullopt when it cannot be read.
using LibraryLoader = std::function<std::optional<std::string>(const std::string& name)>;

// How a model's text is read: in chunks of whole lines of at least
// `chunk_bytes` each (the last aside), by `threads` threads beside the
// calling one (none: by the calling one alone). What the reader hands on
// and the fault it ends with are the same however the text is split.
struct ObjSplit {
    std::size_t chunk_bytes = SIZE_MAX;
    unsigned threads = 0;
};

// Reads the model text `text` (named `path` in messages) into `consumer`,
// its libraries through `load`.
void parse_obj(std::string_view text, const std::string& path, ObjConsumer& consumer, const LibraryLoader& load,
               ObjSplit split = {});

// The materials of the MTL text `text`, read from `path` (for messages).
std::vector<MtlMaterial> parse_mtl(std::string_view text, const std::string& path);

// True when `name`, as an `mtllib` names a file, stays in the model's
// folder: relative, no `..` part, no drive letter or URL.
bool inside_folder(std::string_view name);

}  // namespace interchange
