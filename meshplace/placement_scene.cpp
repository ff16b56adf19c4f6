// The placement edits of a glTF scene.
#include "meshplace/placement_scene.hpp"

#include <cmath>
#include <limits>

#include "objfile/fatal.hpp"

namespace meshplace {

namespace {

using interchange::Scene;
using interchange::SceneNode;
using nlohmann::json;
using objfile::fatalexit;

// The keys of a node's extras that the functions below look up; the list goes to read_scene.
constexpr std::array<std::string_view, 5> kept_extras = {"data_offset", "object", "orientation", "exported", "track"};
// Record units for one scene unit: a coordinate of 250000 stands at 2.5 in the scene.
constexpr double coordinate_scale = 100000.0;

bool is_moved(const SceneNode& node) {
    // The comparison is exact, and a minus zero counts as 0.
    return node.rotates_or_scales || node.translation != std::array<double, 3>{0, 0, 0};
}

// Half a float32 step at `value`: how far a float32 that stands for it may
// lie from it.
double half_step(double value) {
    // The sign is dropped so that the step is taken away from zero. At 2.5 the next float32 lies
    // 2^-22 higher, so the result is 2^-23, about 0.00000012.
    float f = std::abs(static_cast<float>(value));
    return (static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity())) - f) / 2;
}

// A JSON number that is a whole number within 32 bits (45.0 is one).
std::optional<std::int32_t> whole_32(const json& value) {
    // The unsigned case comes first, since is_number_integer is true for it too and a value above
    // INT64_MAX would not fit the signed type read there.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t{INT32_MAX}) return std::nullopt;
        return static_cast<std::int32_t>(u);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (!value.is_number_float()) return std::nullopt;
    double d = value.get<double>();
    // The range is checked before the cast, because casting a double outside 32 bits is undefined.
    if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

// Three whole numbers within 32 bits, or why not.
std::optional<std::array<std::int32_t, 3>> three_whole(const json& value, const std::string& what, std::string& fault) {
    if (!value.is_array() || value.size() != 3) {
        fault = what + " must be an array of 3 whole numbers";
        return std::nullopt;
    }
    std::array<std::int32_t, 3> numbers{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = whole_32(value[i]);
        if (!v) {
            // whole_32 does not tell why it gave nothing, so the value is looked at again:
            // 3000000000 equals its floor and is outside 32 bits, while 1.5 is not whole.
            fault = what + " " + value[i].dump() +
                    (value[i].is_number() && std::floor(value[i].get<double>()) == value[i].get<double>()
                         ? " is outside 32 bits"
                         : " is not a whole number");
            return std::nullopt;
        }
        numbers[i] = *v;
    }
    return numbers;
}

// Where each node stands relative to the track's node: the sum of its
// translation and its ancestors' below the track's node, and the first of
// them that rotates or scales.
struct Placing {
    std::array<double, 3> sum{};
    // The half steps of the added translations summed up: how far their rounding to float32 may
    // have shifted the sum.
    std::array<double, 3> tolerance{};
    // The number of translations in the sum; 1 means the node's own alone.
    int terms = 0;
    std::optional<std::uint32_t> turning;
};

std::vector<Placing> placings(const Scene& scene, std::optional<std::size_t> track_node) {
    std::vector<Placing> placed(scene.nodes.size());
    // Parents have to come before their children in top_down, because a child starts from its
    // parent's finished placing.
    for (std::uint32_t n : scene.top_down) {
        const SceneNode& node = scene.nodes[n];
        Placing& p = placed[n];
        // A child of the track's node starts from zero. Below it, a node at x 1 with a child at x
        // 0.5 gives the child a sum of 1.5 from two terms. Without a track node, a node with a
        // parent takes over that parent's placing.
        if (node.parent && node.parent != track_node) p = placed[*node.parent];
        for (std::size_t i = 0; i < 3; ++i) {
            p.sum[i] += node.translation[i];
            p.tolerance[i] += half_step(node.translation[i]);
        }
        ++p.terms;
        // A turning taken over from the parent is kept, so the topmost rotated or scaled node is
        // the one named in the fault.
        if (!p.turning && node.rotates_or_scales) p.turning = n;
    }
    return placed;
}

// What the extras of the nodes say, taken as each node ends, so that the
// scene keeps none of them: the track's extras, a row for each node that
// names a placement, and the faults of those that cannot.
struct ExtrasTaken {
    struct Track {
        std::size_t node;
        json extras;
    };
    std::vector<Track> tracks;
    std::deque<SceneRow> rows;
    // The line of these entries is a node index, which node_label turns into a label.
    std::vector<BadRow> faults;
};

// The values of a row that its node's extras give, or its fault.
std::optional<std::string> row_of_extras(const json& extras, SceneRow& row) {
    // The key must be present, as operator[] on a const json does not add a missing one;
    // take_extras checks that first.
    const json& offset = extras["data_offset"];
    // Stricter than whole_32: 45.0 is stored as a float and refused here. A negative number passes
    // this test and fails the next one.
    if (!offset.is_number_integer()) return "data_offset " + offset.dump() + " is not a whole number";
    if (!offset.is_number_unsigned() || offset.get<std::uint64_t>() > std::uint64_t{INT64_MAX})
        return "data_offset " + offset.dump() + " is no offset in a file";
    row.data_offset = static_cast<std::int64_t>(offset.get<std::uint64_t>());
    if (extras.contains("object")) {
        if (!extras["object"].is_string()) return "object must be a string";
        row.object = extras["object"].get<std::string>();
        // Keeps a missing object apart from one given as an empty string.
        row.names_object = true;
    }
    std::string fault;
    if (extras.contains("orientation")) {
        row.orientation = three_whole(extras["orientation"], "orientation", fault);
        if (!row.orientation) return fault;
    }
    if (extras.contains("exported")) {
        const json& exported = extras["exported"];
        if (!exported.is_object() || !exported.contains("position") || !exported.contains("orientation"))
            return "exported must hold position and orientation";
        auto position = three_whole(exported["position"], "exported position", fault);
        if (!position) return fault;
        auto orientation = three_whole(exported["orientation"], "exported orientation", fault);
        if (!orientation) return fault;
        // Position first, then orientation: scene_values reads the axes at index i and writes the
        // orientation at 3 + i.
        row.exported = Values{(*position)[0],    (*position)[1],    (*position)[2],
                              (*orientation)[0], (*orientation)[1], (*orientation)[2]};
    }
    return std::nullopt;
}

void take_extras(std::size_t index, SceneNode& node, ExtrasTaken& taken) {
    json& extras = node.extras;
    if (!extras.is_object()) return;
    // A node with both keys counts as the track, and its data_offset is not looked at.
    if (extras.contains("track")) {
        taken.tracks.push_back({index, std::move(extras["track"])});
    } else if (extras.contains("data_offset")) {
        SceneRow row;
        row.node = static_cast<std::uint32_t>(index);  // node indices are 32-bit in the scene
        // A row with a fault is dropped whole, even if some of its values were already filled in.
        if (auto fault = row_of_extras(extras, row))
            taken.faults.push_back({static_cast<std::int64_t>(index), std::move(*fault)});
        else
            taken.rows.push_back(std::move(row));
    }
    extras = nullptr;
}

// The node whose extras hold `track`, if any; what it says goes to `out`.
std::optional<std::size_t> track_node(const Scene& scene, const ExtrasTaken& taken, const std::string& name,
                                      SceneEdits& out) {
    if (taken.tracks.empty()) return std::nullopt;
    std::size_t node = taken.tracks[0].node;
    if (taken.tracks.size() > 1)
        fatalexit(name + ": " + interchange::node_label(scene, node) + " and " +
                  interchange::node_label(scene, taken.tracks[1].node) +
                  " both hold a track's extras: the scene holds more than one track\n");
    const json& track = taken.tracks[0].extras;
    // Gives nothing for a missing key, a negative number, a fraction or a value above INT64_MAX,
    // so one message below covers these cases.
    auto count = [&](const char* key) -> std::optional<std::int64_t> {
        if (!track.is_object() || !track.contains(key) || !track[key].is_number_unsigned() ||
            track[key].get<std::uint64_t>() > std::uint64_t{INT64_MAX})
            return std::nullopt;
        return static_cast<std::int64_t>(track[key].get<std::uint64_t>());
    };
    out.length1 = count("length1");
    out.placements = count("placements");
    if (!out.length1 || !out.placements)
        fatalexit(name + ": " + interchange::node_label(scene, node) +
                  ": its track extras must hold length1 and placements as whole numbers\n");
    // placings leaves the translation of the track's node out of its sums, so a move of that node
    // would otherwise be lost without a word.
    if (is_moved(scene.nodes[node]))
        fatalexit(name + ": " + interchange::node_label(scene, node) +
                  ", the track's node, was moved, rotated or scaled: move the placed objects instead\n");
    return node;
}

// Why a node's placing cannot be taken, if it cannot.
std::optional<std::string> placing_fault(const Placing& placing, std::size_t node, const Scene& scene) {
    if (!placing.turning) return std::nullopt;
    std::string who = *placing.turning == node ? std::string("it")
                                               : "its ancestor " + interchange::node_label(scene, *placing.turning);
    return who + " is rotated or scaled: edit the orientation property instead (a rotation is never converted)";
}

}  // namespace

// Collects rows and faults through take_extras while the scene is read, then settles the track,
// computes the placings and keeps the rows that have an unturned placing and a data_offset not yet
// kept. A scene without a single data_offset ends the program, whereas a fault of one node only
// adds to the bad rows. The result is empty when read_scene gives no scene.
std::optional<SceneEdits> read_scene_edits(interchange::ByteInput& input, interchange::SceneForm form,
                                           const std::string& name) {
    ExtrasTaken taken;
    auto scene = interchange::read_scene(input, form, name, kept_extras,
                                         [&](std::size_t i, SceneNode& node) { take_extras(i, node, taken); });
    if (!scene) return std::nullopt;
    if (taken.rows.empty() && taken.faults.empty())
        fatalexit(name + ": no node has a data_offset in its extras; export from Blender with Include > Custom "
                         "Properties checked (export_extras)\n");
    SceneEdits out;
    // Comes before placings, which needs the track's node and relies on its being unmoved.
    auto track = track_node(*scene, taken, name, out);
    std::vector<Placing> placed = placings(*scene, track);
    out.bad = std::move(taken.faults);
    // The rows kept move up in place over those of faults.
    std::deque<SceneRow>& rows = taken.rows;
    OffsetIndex kept_offsets;
    std::size_t kept = 0;
    for (SceneRow& row : rows) {
        std::size_t i = row.node;
        std::optional<std::string> fault = placing_fault(placed[i], i, *scene);
        if (!fault) {
            // Only kept rows are in the index. Of two nodes with the same offset the earlier row
            // stays and the later one is bad, but a row refused for its rotation does not block a
            // later one.
            if (auto first = kept_offsets.find(row.data_offset, rows))
                fault = "its data_offset " + std::to_string(row.data_offset) + " is also that of " +
                        interchange::node_label(*scene, rows[*first].node) +
                        " (a copy, as Shift-D or Alt-D makes): records cannot be added in place";
        }
        if (fault) {
            out.bad.push_back({static_cast<std::int64_t>(i), std::move(*fault)});
            continue;
        }
        row.position = placed[i].sum;
        // A position summed from several translations carries several roundings, so scene_values
        // compares it with a tolerance.
        row.composed = placed[i].terms > 1;
        row.tolerance = placed[i].tolerance;
        // A row that already stands in its place is left alone, as moving it onto itself could
        // lose its contents.
        if (&rows[kept] != &row) rows[kept] = std::move(row);
        // The row is indexed only once it stands at its final place. With rows 0, 1 and 2 and a
        // fault in 1, row 2 moves to place 1, kept becomes 2 and the resize below drops the last
        // place.
        kept_offsets.add(rows, kept++);
    }
    rows.resize(kept);
    out.rows = std::move(rows);
    out.names.reserve(scene->nodes.size());
    // The names are moved out last, because the fault messages above still label nodes from the
    // scene.
    for (SceneNode& node : scene->nodes) out.names.push_back(std::move(node.name));
    return out;
}

std::string node_label(const SceneEdits& scene, std::int64_t line) {
    // The line must be a node index of this scene, as for the entries in bad; the access below is
    // unchecked.
    auto node = static_cast<std::size_t>(line);
    return interchange::node_label(node, scene.names[node]);
}

// Fills after with the values the record should get: the current ones, with the moved axes and a
// given orientation put over them. A returned text says why the row cannot be applied, and after
// may then be partly filled.
std::optional<std::string> scene_values(const SceneRow& row, const Values& current, Values& after) {
    static constexpr const char* axes[] = {"x", "y", "z"};
    after = current;
    for (std::size_t i = 0; i < 3; ++i) {
        // The exported value is what the scene's position was made from; without it the current
        // value of the track serves as the base.
        std::int32_t e = row.exported ? (*row.exported)[i] : current[i];
        double t = row.position[i], was = e / coordinate_scale;
        // Tells a real move from float32 rounding, so that an untouched axis keeps its exact
        // integer. 1234567 stands at 12.34567, which float32 cannot hold exactly. A single
        // translation must equal that double or its float32 form; a sum may differ by its
        // tolerance plus half a step of the expected value.
        bool untouched = t == was || (row.composed ? std::abs(t - was) <= row.tolerance[i] + half_step(was)
                                                   : t == static_cast<double>(static_cast<float>(was)));
        if (untouched) continue;
        double units = t * coordinate_scale;
        // The first test, written so that NaN fails it, keeps values that llround cannot represent
        // away from it. The other two settle the edges: -2147483648.4 rounds to INT32_MIN and
        // passes, while 2147483647.6 rounds to one above INT32_MAX and is refused.
        if (!(std::abs(units) < 2147483648.5) || std::llround(units) < INT32_MIN || std::llround(units) > INT32_MAX)
            return std::string("the translation's ") + axes[i] + " " + json(t).dump() + " is outside 32 bits";
        // Rounding takes the nearest unit, which absorbs small errors of the product: 2.50001
        // gives 250001.
        after[i] = static_cast<std::int32_t>(std::llround(units));
    }
    if (row.orientation)
        for (std::size_t i = 0; i < 3; ++i) after[3 + i] = (*row.orientation)[i];
    // Guards changes made in the track after the export. With x exported as 100 and moved to 150
    // in the scene, a track that now holds 120 is refused. One that already holds 150 passes when
    // its other values match after too, so the same edits can be applied twice.
    if (row.exported && current != *row.exported && current != after) {
        std::string changed;
        for (std::size_t i = 0; i < value_count; ++i)
            if (current[i] != (*row.exported)[i])
                changed += (changed.empty() ? "" : ", ") + std::string(value_name(i)) + " " +
                           std::to_string((*row.exported)[i]) + " -> " + std::to_string(current[i]);
        return "the placement changed in the track since the export (" + changed +
               "): export the scene again, so that no change is undone";
    }
    return std::nullopt;
}

}  // namespace meshplace
