// The nodes of a glTF scene, read from its JSON alone: a binary glTF file
// (.glb) by its JSON chunk, the other chunks passed over, or a JSON glTF
// file (.gltf). No buffer or image is ever opened or loaded, so whatever a
// `uri` names is never touched.
//
// The JSON is read as it comes, through the SAX parser, and only what
// places the nodes is kept: each node's name, children, translation,
// whether it rotates or scales, and those members of its `extras` that the
// caller asks for. What is kept, and any single text of the JSON, is
// bounded (see the limits below), so that no input makes memory grow
// without bound, whatever its length.
//
// Every fault of the file (its frame, its JSON, the node hierarchy) is
// fatal, with a message that begins with the name given for the file and
// names the node concerned by its index and name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "interchange/byte_input.hpp"

namespace interchange {

// Nodes beyond this many are refused.
constexpr std::size_t max_scene_nodes = std::size_t{1} << 22;
// A single text of the JSON (a string, a number, blanks) longer than this
// is refused.
constexpr std::int64_t max_json_text = std::int64_t{256} << 20;
// Containers nested deeper than this are refused.
constexpr std::size_t max_json_depth = 64;
// Values kept from one node's extras at most (a container counts as one).
constexpr std::size_t max_kept_extras_values = 256;
// Bytes of a node's name kept for messages.
constexpr std::size_t max_kept_name = 128;

struct SceneNode {
    std::string name;  // its first max_kept_name bytes
    std::vector<std::uint32_t> children;
    std::optional<std::uint32_t> parent;
    std::array<double, 3> translation{0, 0, 0};  // of `translation` or of `matrix`
    bool rotates_or_scales = false;              // a rotation, scale or matrix other than the identity
    // The members of `extras` asked for, as an object; null when there are
    // none.
    nlohmann::json extras;
};

struct Scene {
    std::vector<SceneNode> nodes;
    // Every node once, each after its parent.
    std::vector<std::uint32_t> top_down;
};

enum class SceneForm { glb, json };

// The form of glTF file that the input's first bytes show (a glb's magic,
// or a JSON object after blanks and a UTF-8 byte order mark); nullopt for
// anything else. Only looks.
std::optional<SceneForm> scene_form(ByteInput& input);

// Sees each node as soon as its JSON object ends (its parent is not known
// yet), and may take its extras: what it leaves there stays in the scene.
using NodeVisitor = std::function<void(std::size_t index, SceneNode& node)>;

// Reads the scene. A JSON document whose top level is no object with an
// `asset` member is no glTF file: nullopt, and the input is read to the end
// of the document or its first fault.
std::optional<Scene> read_scene(ByteInput& input, SceneForm form, const std::string& name,
                                std::span<const std::string_view> extras_kept, const NodeVisitor& visit = {});

// "node 3 \"TREE.001\"", for messages.
std::string node_label(std::size_t node, std::string_view name);
std::string node_label(const Scene& scene, std::size_t node);

}  // namespace interchange
