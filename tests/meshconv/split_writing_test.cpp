// The 3DV file and the OBJ file written in parts, by several threads or one
// after another, and the glb file whose document is formatted by several
// threads, are byte for byte the ones written whole, on files of the
// generated shapes, on files that fail part-way and on random faces whose OBJ
// face lines are worked out here from the rules of vertex sharing.
#include "meshconv/converter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meshconv/threedv.hpp"
#include "objfile/format.hpp"
#include "support/program.hpp"
#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace {

const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";

struct Conversion {
    int status;
    std::string err;
    std::vector<std::vector<std::uint8_t>> files;
};

// A format's option and the files its conversion of in.3do writes.
struct Output {
    std::string format;
    std::vector<std::string> files;
};
const Output outputs[] = {{"3dv", {"in.3DV"}}, {"obj", {"in.obj", "in.mtl"}}, {"glb", {"in.glb"}}};

Conversion convert_split(testsupport::ScratchDir& dir, const std::vector<std::uint8_t>& object, const Output& output,
                         const meshconv::WriteSplit& split) {
    objbuild::write_file(dir.file("in.3do"), object);
    for (const std::string& name : output.files) std::remove(dir.file(name).c_str());
    objfile::StringSink out, err;
    int status = meshconv::run({"meshconv", "--format", output.format, dir.file("in.3do")}, out, err, split);
    Conversion c{status, err.text, {}};
    if (status == 0)
        for (const std::string& name : output.files) c.files.push_back(objbuild::read_file(dir.file(name)));
    return c;
}

// The conversion written whole ends with `status` (and, where given, these
// messages), written in parts the same.
void expect_same_in_every_split(const std::vector<std::uint8_t>& object, int status,
                                const std::optional<std::string>& err = std::nullopt) {
    testsupport::ScratchDir dir;
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.format);
        Conversion whole = convert_split(dir, object, output, {1, 0});
        EXPECT_EQ(whole.status, status) << whole.err;
        if (err) {
            EXPECT_EQ(whole.err, *err);
        }
        const meshconv::WriteSplit splits[] = {{3, 64 * 1024}, {2, 4096}, {3, 100}, {1, 8192}, {8, 1}, {5, 2000}};
        for (const auto& split : splits) {
            Conversion parts = convert_split(dir, object, output, split);
            EXPECT_EQ(parts.status, whole.status) << split.threads << " threads, stride " << split.stride;
            EXPECT_EQ(parts.err, whole.err) << split.threads << " threads, stride " << split.stride;
            EXPECT_TRUE(parts.files == whole.files) << split.threads << " threads, stride " << split.stride;
        }
    }
}

std::vector<std::uint8_t> generated(const std::vector<std::string>& args) {
    testsupport::ScratchDir dir;
    std::vector<std::string> all = args;
    all.insert(all.end() - 1, dir.file("gen.3do"));
    auto o = testsupport::run_program(genobj, all);
    EXPECT_EQ(o.status, 0) << o.err;
    return objbuild::read_file(dir.file("gen.3do"));
}

TEST(SplitWriting, GivesTheFileWrittenWhole) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"2"}, {"--hard", "2"}, {"--hard", "--seed", "5", "1"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::uint8_t> object = generated(args);
        ASSERT_GT(object.size(), 1000000u);
        expect_same_in_every_split(object, 0);
        // Cut inside the last records: the same failure, whoever meets it.
        object.erase(object.end() - 3, object.end());
        expect_same_in_every_split(object, 3);
    }
}

// A material for nearly every textured face: the document's lists of
// primitives, materials and accessors each take many pieces.
TEST(SplitWriting, GlbDocumentOfManyMaterials) {
    std::vector<std::uint8_t> object = generated({"--material-rich", "1"});
    testsupport::ScratchDir dir;
    Conversion whole = convert_split(dir, object, outputs[2], {1, 0});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string glb(whole.files[0].begin(), whole.files[0].end());
    std::size_t textured_materials = 0;
    for (auto at = glb.find("\"name\":\"tmap_"); at != std::string::npos; at = glb.find("\"name\":\"tmap_", at + 1))
        ++textured_materials;
    EXPECT_GT(textured_materials, 5000u);
    for (unsigned threads : {2u, 3u, 8u}) {
        Conversion parts = convert_split(dir, object, outputs[2], {threads, 0});
        EXPECT_EQ(parts.status, 0) << parts.err;
        EXPECT_TRUE(parts.files == whole.files) << threads << " threads";
    }
    // Cut inside the last records: the same failure on every split.
    object.erase(object.end() - 3, object.end());
    expect_same_in_every_split(object, 3);
}

// Faces of up to 100 corners over a table of 200 entries, drawn from
// `seed`, that repeat entries, use the same entries as textured and as
// untextured corners and name entries beyond the table (in the record
// stream); now and then a face of two corners, which is left out. Beside
// the object file, the face lines of its OBJ file as the rules of vertex
// sharing give them, worked out here on their own.
struct RandomFaces {
    objbuild::ObjBuilder object;
    std::vector<std::string> face_lines;
    std::size_t v_lines = 0, vt_lines = 0;
    // Of each kind (untextured, textured): the glb's vertices, which the
    // corners of a kind share by entry, and the offsets of their entries.
    std::size_t glb_vertices[2] = {0, 0};
    std::set<std::int32_t> glb_offsets[2];

    explicit RandomFaces(std::uint32_t seed, int faces) : seed_(seed) {
        constexpr std::int32_t entries = 200;
        for (std::int32_t k = 0; k < entries; ++k) object.vertex(k * 1000 - 3, k * 7, -k * 150001, k * 65537);
        const std::int32_t corner_counts[] = {3, 4, 33, 40, 100};
        const std::int32_t tmaps[] = {7, -3, 2147483647, -2147483647 - 1};
        for (int face = 0; face < faces; ++face) {
            std::int32_t corners = corner_counts[next(5)];
            std::vector<std::int32_t> offsets;
            for (std::int32_t c = 0; c < corners; ++c) offsets.push_back(20 * next(entries));
            // Into the record stream, past the table.
            if (next(10) == 0) offsets[0] = 20 * entries + 4 * next(40);
            // Inside the table, between two entries.
            if (next(10) == 0) offsets[1] = 20 * next(entries - 1) + 8;
            std::vector<std::int32_t> values;
            bool textured = next(2) == 0;
            if (textured) values.push_back(tmaps[next(4)]);
            values.push_back(next(6));
            values.push_back(corners - 1);
            values.insert(values.end(), offsets.begin(), offsets.end());
            object.record(textured ? 2 : 1, values);
            add_face_line(offsets, textured ? 1 : 0);
            if (next(20) == 0) object.record(1, {1, 1, 0, 20});  // two corners: left out
        }
    }

private:
    std::int32_t next(std::uint32_t n) {
        seed_ = seed_ * 1103515245u + 12345u;
        return static_cast<std::int32_t>((seed_ >> 8) % n);
    }
    // A vertex for each entry as a corner of each kind, at its first use;
    // a corner that repeats an entry in its face has one of its own. The
    // vertices of an entry share the `v` line of the first one.
    void add_face_line(const std::vector<std::int32_t>& offsets, int kind) {
        std::string line = "f";
        std::set<std::int32_t> in_face;
        for (std::int32_t offset : offsets) {
            std::pair<std::size_t, std::size_t> numbers;  // v, vt from 1
            glb_offsets[kind].insert(offset);
            if (!glb_shared_[kind].contains(offset) || in_face.contains(offset)) ++glb_vertices[kind];
            glb_shared_[kind].insert(offset);
            if (!in_face.insert(offset).second) {
                numbers = {++v_lines, kind == 1 ? ++vt_lines : 0};
            } else {
                auto [vertex, made] = vertices_.try_emplace({offset, kind});
                if (made) {
                    auto twin = vertices_.find({offset, 1 - kind});
                    vertex->second.first = twin != vertices_.end() ? twin->second.first : ++v_lines;
                    vertex->second.second = kind == 1 ? ++vt_lines : 0;
                }
                numbers = vertex->second;
            }
            line += ' ';
            line += std::to_string(numbers.first);
            if (kind == 0) continue;
            line += '/';
            line += std::to_string(numbers.second);
        }
        face_lines.push_back(line);
    }

    std::uint32_t seed_;
    std::set<std::int32_t> glb_shared_[2];
    std::map<std::pair<std::int32_t, int>, std::pair<std::size_t, std::size_t>> vertices_;
};

// The lines of `text` that begin with `tag` and a space.
std::vector<std::string> lines_of(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(tag + " ")) lines.push_back(line);
    return lines;
}

// The parts of the second walk number the vertices as the whole walk did,
// and the whole walk as the rules say.
TEST(SplitWriting, FacesThatRepeatEntriesAndGoBeyondTheTable) {
    RandomFaces random(7, 3000);
    std::vector<std::uint8_t> object = random.object.bytes();
    ASSERT_GT(object.size(), 100000u);
    expect_same_in_every_split(object, 0);
    testsupport::ScratchDir dir;
    Conversion whole = convert_split(dir, object, outputs[1], {1, 0});
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::string obj(whole.files[0].begin(), whole.files[0].end());
    EXPECT_EQ(lines_of(obj, "v").size(), random.v_lines);
    EXPECT_EQ(lines_of(obj, "vt").size(), random.vt_lines);
    EXPECT_TRUE(lines_of(obj, "f") == random.face_lines);
}

// The JSON chunk of a glb file.
nlohmann::json glb_document(const std::vector<std::uint8_t>& glb) {
    EXPECT_GT(glb.size(), 20u);
    if (glb.size() <= 20) return {};
    std::uint32_t length = objfile::get_le32(glb.data() + 12);
    EXPECT_LE(20 + std::size_t{length}, glb.size());
    return nlohmann::json::parse(glb.begin() + 20, glb.begin() + 20 + std::min<std::size_t>(length, glb.size() - 20));
}

// The position of the entry at `offset` in the data area of `object` (as
// the glb has it, a float of the coordinate).
std::array<float, 3> entry_position(const std::vector<std::uint8_t>& object, std::int32_t offset) {
    std::size_t data_area = 20;
    for (int k = 0; k < 3; ++k) data_area += 8 * static_cast<std::size_t>(objfile::get_le32(object.data() + 8 + 4 * k));
    auto e = objfile::VertexEntry::decode(object.data() + data_area + static_cast<std::size_t>(offset));
    auto f = [](std::int32_t v) { return static_cast<float>(v / meshconv::coordinate_scale); };
    return {f(e.x), f(e.y), f(e.z)};
}

// The glb's counts of the vertices of each kind and their bounds are those
// the rules of sharing give, with entries of the table, entries between two
// entries of the table and positions in the record stream, whether the
// document is written by one thread or more.
TEST(SplitWriting, GlbVerticesAndBoundsOfEachKind) {
    for (std::uint32_t seed : {7u, 23u, 101u}) {
        SCOPED_TRACE(seed);
        RandomFaces random(seed, 2000);
        std::vector<std::uint8_t> object = random.object.bytes();
        testsupport::ScratchDir dir;
        for (unsigned threads : {1u, 3u}) {
            Conversion c = convert_split(dir, object, outputs[2], {threads, 0});
            ASSERT_EQ(c.status, 0) << c.err;
            nlohmann::json doc = glb_document(c.files[0]);
            // The untextured positions, then the textured ones.
            for (int kind : {0, 1}) {
                SCOPED_TRACE(kind);
                ASSERT_FALSE(random.glb_offsets[kind].empty());
                std::array<float, 3> min = entry_position(object, *random.glb_offsets[kind].begin()), max = min;
                for (std::int32_t offset : random.glb_offsets[kind]) {
                    std::array<float, 3> p = entry_position(object, offset);
                    for (int i = 0; i < 3; ++i) {
                        min[i] = std::min(min[i], p[i]);
                        max[i] = std::max(max[i], p[i]);
                    }
                }
                const nlohmann::json& positions = doc["accessors"][kind];
                EXPECT_EQ(positions["count"].get<std::size_t>(), random.glb_vertices[kind]);
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(positions["min"][i].get<float>(), min[i]) << i;
                    EXPECT_EQ(positions["max"][i].get<float>(), max[i]) << i;
                }
            }
        }
    }
}

// A fault in the middle of the file and another one after it: every split
// fails with the first, as the whole conversion does.
TEST(SplitWriting, TheFirstFaultInTheFileEndsEverySplit) {
    struct Fault {
        const char* name;
        int type;
        std::vector<std::int32_t> values;
        std::string message;
    };
    const Fault faults[] = {
        {"corner before the file", 1, {3, 2, 0, 20, -2147483647 - 1}, "Couldn't seek to vertex\n"},
        {"corner beyond the file", 2, {5, 3, 2, 40, 2147483000, 0}, "Couldn't read vertex\n"},
        {"corner beyond the file in a short face", 1, {3, 0, 2147483000}, "Couldn't read vertex\n"},
        {"record of no known type", 14, {}, "Unknown type 14\n"},
        {"negative value count", 11, {-1}, "Couldn't skip type 0x0B bytes\n"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        RandomFaces random(11, 1500);
        random.object.record(fault.type, fault.values);
        for (int k = 0; k < 200; ++k) random.object.record(1, {2, 2, 0, 20, 40});
        random.object.record(1, {2, 2, 0, 20, 2147483000});  // a later fault
        std::vector<std::uint8_t> object = random.object.bytes();
        expect_same_in_every_split(object, 3, fault.message + "Abnormal program termination\n");
    }
}

}  // namespace
