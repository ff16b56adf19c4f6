// The JSON document of a glTF model, as the model reader uses it. The text
// is read through the SAX parser, and of its tree only the members that
// the reader looks at are kept (an accessor's type, count and view, a
// material's name and base colour, a primitive's attributes, a node's
// transform and placement extras, ...); everything else, images, textures,
// animations, bounds, other extras, is passed over as it is read. The face
// sizes of a primitive's `extras.corners`, a number for every face of the
// model, are kept apart in a plain list instead of as JSON values.
//
// A member given twice is kept as the parser keeps it, the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace interchange {

// The face sizes an `extras.corners` list holds; `bad` when one of its
// values is no face size (not an integer from 3 to 2^30).
struct CornerList {
    std::vector<std::uint32_t> sizes;
    bool bad = false;
};

struct GltfDocument {
    nlohmann::ordered_json tree;
    // The `extras.corners` lists, by (mesh, primitive) index. A primitive
    // whose `corners` is not a list keeps it in the tree.
    std::map<std::pair<std::size_t, std::size_t>, CornerList> corners;
};

// The document of the JSON text `text`; nullopt when it does not parse.
std::optional<GltfDocument> read_gltf_document(std::string_view text);

}  // namespace interchange
