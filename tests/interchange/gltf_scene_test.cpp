// The reader of a glTF scene's nodes: what it keeps of well-formed scenes,
// and one message for each kind of bad input, never a crash.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "interchange/gltf_scene.hpp"
#include "objfile/fatal.hpp"

namespace {

using interchange::Scene;

// The only members of a node's extras that read_scene is asked to keep. two_nodes also carries one
// named "other", so that dropping the rest is tested too.
constexpr std::string_view kept[] = {"data_offset", "orientation"};

// Least significant byte first, as glb stores its integers: le32(20) gives the bytes 20, 0, 0, 0.
// The braces build the string from four chars, so zero bytes stay in it and the length is always
// 4.
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A glb of a JSON chunk (padded with spaces) and a binary chunk of `bin`
// bytes; `total` replaces the length in the header when given.
std::string glb(std::string json, std::size_t bin = 0, std::optional<std::uint32_t> total = std::nullopt) {
    while (json.size() % 4) json += ' ';
    // The length is taken after the padding, so the spaces count as part of the JSON chunk.
    std::string chunks = le32(static_cast<std::uint32_t>(json.size())) + "JSON" + json;
    // "BIN\0" needs its explicit length of 4, or the string would end before the NUL and the
    // chunk's type would be a byte short. The binary data isn't padded here, so pass a multiple of
    // 4; with 0 the chunk is left out altogether.
    if (bin > 0) chunks += le32(static_cast<std::uint32_t>(bin)) + std::string("BIN\0", 4) + std::string(bin, '\0');
    // 12 is the size of the header itself: magic, version and total length. A given `total`
    // changes only the number written, not the bytes that follow, which is how a file gets to
    // disagree with its header.
    return "glTF" + le32(2) + le32(total.value_or(static_cast<std::uint32_t>(12 + chunks.size()))) + chunks;
}

// Takes the two steps in order: scene_form tells the form from the content, then read_scene goes
// on with the same input. An empty result is read_scene's own answer that the JSON is no glTF.
// Content without a form throws a runtime_error instead, which failure() doesn't catch, so a badly
// built case can't pass for a message of the reader.
std::optional<Scene> read(const std::string& bytes) {
    interchange::TextSource source(bytes);
    interchange::ByteInput input(source);
    auto form = interchange::scene_form(input);
    if (!form) throw std::runtime_error("no scene form");
    return interchange::read_scene(input, *form, "s.glb", kept);
}

// The message that reading `bytes` fails with.
std::string failure(const std::string& bytes) {
    try {
        read(bytes);
    } catch (const objfile::Fatal& f) {
        return f.message();
    }
    // Matches none of the expected messages, so input that is wrongly accepted shows up as a
    // mismatch.
    return "(no failure)";
}

// Node 0 is the root and node 1 its child. Only node 1 has a translation and extras, so node 0
// shows what absent members give.
const std::string two_nodes =
    R"({"asset":{"version":"2.0"},"nodes":[{"name":"track","children":[1]},)"
    R"({"name":"TREE","translation":[0.1,0,-2.5],"extras":{"data_offset":160,"orientation":[1,2,3],"other":{"a":[1]}}}]})";

TEST(GltfScene, KeepsWhatPlacesTheNodes) {
    // The same scene in three wrappings: a glb with a binary chunk, bare JSON, and JSON behind a
    // UTF-8 byte order mark and white space.
    for (const std::string& bytes : {glb(two_nodes, 8), two_nodes, "\xEF\xBB\xBF\n  " + two_nodes}) {
        auto scene = read(bytes);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->nodes.size(), 2u);
        EXPECT_EQ(scene->nodes[0].name, "track");
        EXPECT_FALSE(scene->nodes[0].parent);
        // An empty optional never equals 0u, so this also checks that there is a parent at all.
        EXPECT_EQ(scene->nodes[1].parent, 0u);
        EXPECT_EQ(scene->nodes[1].translation, (std::array<double, 3>{0.1, 0, -2.5}));
        EXPECT_FALSE(scene->nodes[1].rotates_or_scales);
        // Only the members asked for.
        EXPECT_EQ(scene->nodes[1].extras, nlohmann::json::parse(R"({"data_offset":160,"orientation":[1,2,3]})"));
        EXPECT_TRUE(scene->nodes[0].extras.is_null());
        // A parent comes before its children.
        EXPECT_EQ(scene->top_down, (std::vector<std::uint32_t>{0, 1}));
    }
}

// Quaternions are x, y, z, w, so [0,0,0,1] turns nothing. Matrices are stored column by column: in
// node 1 the 5, 6, 7 of the last column are the translation and the rest is the identity. Node 2
// turns a quarter about y, node 3 stretches y alone, and the matrix of node 4 turns a quarter
// about z.
TEST(GltfScene, IdentityTransformsAreNoRotation) {
    auto scene = read(R"({"asset":{},"nodes":[{"rotation":[0,0,0,1],"scale":[1,1,1]},)"
                      R"({"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1]},{"rotation":[0,0.7071,0,0.7071]},)"
                      R"({"scale":[1,2,1]},{"matrix":[0,1,0,0, -1,0,0,0, 0,0,1,0, 0,0,0,1]}]})");
    ASSERT_TRUE(scene);
    EXPECT_FALSE(scene->nodes[0].rotates_or_scales);
    EXPECT_FALSE(scene->nodes[1].rotates_or_scales);
    EXPECT_EQ(scene->nodes[1].translation, (std::array<double, 3>{5, 6, 7}));
    for (int n : {2, 3, 4}) EXPECT_TRUE(scene->nodes[n].rotates_or_scales) << n;
}

// A JSON object without an asset is no glTF file: the caller reads it as
// something else.
TEST(GltfScene, JsonWithoutAssetIsNoScene) {
    EXPECT_FALSE(read(R"({"nodes":[{}]})"));
    // Broken JSON is no scene either when no asset was seen before the break; with an asset ahead
    // of it, the same kind of fault gets a message, as in the cases below.
    EXPECT_FALSE(read(R"({"a":)"));
}

TEST(GltfScene, BadInputGetsOneMessage) {
    // The 70 arrays lie within 4 more containers (document, nodes, node, extras), 74 levels in all
    // against the limit of 64. The brackets balance, so depth is the only fault.
    std::string nested = R"({"asset":{},"nodes":[{"extras":{"x":)" + std::string(70, '[') + std::string(70, ']') + "}}]}";
    // Builds 5001 nodes, each the only child of the one before; the last, node 5000, is the plain
    // {} that closes the list.
    std::string long_chain = R"({"asset":{},"nodes":[)";
    for (int i = 0; i < 5000; ++i) long_chain += R"({"children":[)" + std::to_string(i + 1) + "]},";
    long_chain += "{}]}";
    // Messages are compared whole, with the newline at their end. Positions in malformed JSON
    // count from 1 at the start of the JSON, not of the glb: the stray } is byte 22 though 20
    // bytes of headers precede it. Those 20 bytes, 12 of file header and 8 of chunk header, are
    // also why a glb cut to 40 bytes holds 20 of its JSON.
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"header cut", std::string("glTF\2\0\0\0", 8), "s.glb: the file ends within its glb header, after 8 bytes\n"},
        {"version 1", "glTF" + le32(1) + le32(20) + le32(0) + "JSON", "s.glb: glb version 1; only version 2 is read\n"},
        {"first chunk binary", "glTF" + le32(2) + le32(20) + le32(0) + std::string("BIN\0", 4),
         "s.glb: its first chunk is not of type JSON\n"},
        {"JSON chunk past the header's length", "glTF" + le32(2) + le32(24) + le32(8) + "JSON{}  ",
         "s.glb: its JSON chunk of 8 bytes reaches past the 24 bytes its header gives\n"},
        {"file shorter than its header says", glb(two_nodes, 8).substr(0, glb(two_nodes, 8).size() - 4),
         "s.glb: the file ends at byte " + std::to_string(glb(two_nodes, 8).size() - 4) + ", before the " +
             std::to_string(glb(two_nodes, 8).size()) + " bytes its header gives\n"},
        {"file longer than its header says", glb(two_nodes) + "xxxx",
         "s.glb: the file is longer than the " + std::to_string(glb(two_nodes).size()) + " bytes its header gives\n"},
        {"binary chunk past the header's length", glb(two_nodes, 8, static_cast<std::uint32_t>(glb(two_nodes, 8).size() - 4)),
         "s.glb: a chunk at byte " + std::to_string(glb(two_nodes).size()) + " of 8 bytes reaches past the " +
             std::to_string(glb(two_nodes, 8).size() - 4) + " bytes its header gives\n"},
        {"JSON chunk cut", glb(two_nodes).substr(0, 40),
         "s.glb: the file ends within its JSON chunk, after 20 of its " + std::to_string(glb(two_nodes).size() - 20) +
             " bytes\n"},
        {"invalid JSON", glb(R"({"asset":{},"nodes":[}]})"),
         "s.glb: malformed JSON at byte 22: syntax error while parsing value - unexpected '}'; expected '[', '{', or a "
         "literal\n"},
        {"a glb without asset", glb(R"({"nodes":[{}]})"), "s.glb: its JSON is no glTF document (it has no asset)\n"},
        {"number too large", R"({"asset":{},"nodes":[{"translation":[1e400,0,0]}]})",
         "s.glb: malformed JSON at byte 42: number overflow parsing '1e400'\n"},
        {"nesting too deep", nested, "s.glb: containers nested deeper than 64 levels\n"},
        {"no nodes", R"({"asset":{}})", "s.glb: the scene holds no nodes\n"},
        {"empty nodes", R"({"asset":{},"nodes":[]})", "s.glb: the scene holds no nodes\n"},
        {"a node not an object", R"({"asset":{},"nodes":[{},3]})", "s.glb: node 1 \"\": a node must be an object\n"},
        {"child out of range", R"({"asset":{},"nodes":[{"name":"a","children":[1,2]},{}]})",
         "s.glb: node 0 \"a\": child 2 is beyond the 2 nodes\n"},
        {"child negative", R"({"asset":{},"nodes":[{"children":[-1]}]})", "s.glb: node 0 \"\": children must be node indices\n"},
        {"child a string", R"({"asset":{},"nodes":[{"children":["1"]},{}]})",
         "s.glb: node 0 \"\": children must be node indices\n"},
        {"own child", R"({"asset":{},"nodes":[{"children":[0]}]})", "s.glb: node 0 \"\": it is its own child\n"},
        {"two parents", R"({"asset":{},"nodes":[{"children":[2]},{"children":[2]},{"name":"c"}]})",
         "s.glb: node 1 \"\": its child node 2 \"c\" is already a child of node 0 \"\"\n"},
        {"cycle", R"({"asset":{},"nodes":[{},{"name":"b","children":[2]},{"children":[1]}]})",
         "s.glb: node 1 \"b\" is among its own ancestors (its children form a cycle)\n"},
        {"translation of two", R"({"asset":{},"nodes":[{"name":"t","translation":[1,2]}]})",
         "s.glb: node 0 \"t\": translation must hold 3 numbers\n"},
        {"translation of strings", R"({"asset":{},"nodes":[{"translation":["1",2,3]}]})",
         "s.glb: node 0 \"\": translation must hold numbers only\n"},
        {"rotation an object", R"({"asset":{},"nodes":[{"rotation":{}}]})", "s.glb: node 0 \"\": rotation must be an array\n"},
        {"name in a message cut and escaped", R"({"asset":{},"nodes":[{"name":"a\"b\n","scale":[1]}]})",
         "s.glb: node 0 \"a\\\"b?\": scale must hold 3 numbers\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.bytes), c.message) << c.what;
    // A deep hierarchy is no deep recursion.
    auto scene = read(long_chain);
    ASSERT_TRUE(scene);
    // The far end of the chain has its parent, so the reader followed all 5000 links.
    EXPECT_EQ(scene->nodes[5000].parent, 4999u);
}

TEST(GltfScene, FormIsToldByContent) {
    auto form_of = [](std::string bytes) {
        interchange::TextSource source(bytes);
        interchange::ByteInput input(source);
        return interchange::scene_form(input);
    };
    EXPECT_EQ(form_of(glb(two_nodes)), interchange::SceneForm::glb);
    // White space before the brace is skipped, while an array at the top, other text or no text at
    // all has no form.
    EXPECT_EQ(form_of(" \r\n{"), interchange::SceneForm::json);
    EXPECT_EQ(form_of("[{}]"), std::nullopt);
    EXPECT_EQ(form_of("data_offset,object\n"), std::nullopt);
    EXPECT_EQ(form_of(""), std::nullopt);
    EXPECT_EQ(form_of(std::string(100000, ' ') + "{"), std::nullopt);  // looked for so far only
}

}  // namespace
