// Placements moved in a glTF scene: the glb that `meshconv` exports of a
// track, opened in Blender (or any glTF tool), its placed objects moved or
// their `orientation` custom property edited, exported with its custom
// properties. Each node whose extras hold a `data_offset` names the
// placement it shows; the scene gives its rows to the batch as a table
// of edits does.
//
// What meshconv writes into a placement node's extras: `data_offset`,
// `object` (the 3DO name as the listing gives it), `orientation` [h, v1,
// v2], and `exported` {`position`, `orientation`}, the values at the
// export; into the track's node: `track` {`length1`, `placements`}.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "interchange/byte_input.hpp"
#include "interchange/gltf_scene.hpp"
#include "meshplace/placement_table.hpp"

namespace meshplace {

using Values = std::array<std::int32_t, value_count>;

// What a node says about its placement. Positions are in the scene's units,
// the track's divided by 100000.
struct SceneRow {
    std::int64_t data_offset = 0;
    std::uint32_t node = 0;     // its index among the scene's nodes
    bool names_object = false;  // whether the extras give an `object`
    // For a composed translation, how far the float32 rounding of its terms
    // reaches, half a step of each; a translation of the node's own is
    // judged by the exact float32 rule instead.
    bool composed = false;
    // The translation, composed with those of the node's ancestors up to the
    // track's node.
    std::array<double, 3> position{};
    std::array<double, 3> tolerance{};
    std::optional<std::array<std::int32_t, 3>> orientation;
    std::optional<Values> exported;
    std::string object;  // the 3DO name the extras give, as the listing shows it
};

struct SceneEdits {
    // The rows, each of a data offset no other row has.
    std::deque<SceneRow> rows;  // grows a block at a time, never copied
    // The faults of nodes, each with its node's index as its `line`.
    std::vector<BadRow> bad;
    // The name of every node, by its index.
    std::vector<std::string> names;
    // What the track's node says of the track: its header's length1 and
    // its count of placements.
    std::optional<std::int64_t> length1, placements;
};

// "node 3 \"TREE.001\"": the node of a row or a fault, by its `line`.
std::string node_label(const SceneEdits& scene, std::int64_t line);

// The edits of the scene on `input`; nullopt for a JSON document that is no
// glTF file. A fault of the whole scene is fatal, with a message that
// begins with `name`.
std::optional<SceneEdits> read_scene_edits(interchange::ByteInput& input, interchange::SceneForm form,
                                           const std::string& name);

// The values that a row gives the placement whose values are `current`,
// into `after`; or why they cannot be taken.
std::optional<std::string> scene_values(const SceneRow& row, const Values& current, Values& after);

}  // namespace meshplace
