// The OBJ reader hands on the same lines and ends with the same fault
// however a model's text is split into chunks and however many threads
// read them: models with a fault at each place, split into chunks of many
// sizes, against the same model read as one chunk; and a model file large
// enough to be read by threads, against its text read as one chunk; and
// where a line too long ends the reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "interchange/obj_reader.hpp"
#include "objfile/fatal.hpp"
#include "support/scratch.hpp"

namespace {

using interchange::ObjSplit;

// Writes down everything the reader hands on, with its line.
class Recorder : public interchange::ObjConsumer {
public:
    std::string log;

    void materials(std::vector<interchange::MtlMaterial> library) override {
        for (const auto& m : library) log += "material " + m.name + (m.textured ? " textured" : "") + "\n";
    }
    void position(const std::array<double, 3>& xyz, std::int64_t line) override {
        log += std::to_string(line) + ": v " + number(xyz[0]) + " " + number(xyz[1]) + " " + number(xyz[2]) + "\n";
    }
    void texcoord(const std::array<double, 2>& uv, std::int64_t line) override {
        log += std::to_string(line) + ": vt " + number(uv[0]) + " " + number(uv[1]) + "\n";
    }
    void use_material(std::string_view name, std::size_t hash, std::int64_t line) override {
        EXPECT_EQ(hash, std::hash<std::string_view>()(name));
        log += std::to_string(line) + ": usemtl [" + std::string(name) + "]\n";
    }
    void face(std::span<const interchange::ObjCorner> corners, std::int64_t line) override {
        log += std::to_string(line);
        log += ": f";
        for (const auto& c : corners) {
            log += ' ';
            log += std::to_string(c.position);
            log += '/';
            log += std::to_string(c.texcoord);
        }
        log += '\n';
    }

private:
    static std::string number(double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }
};

// What reading `model` hands on, then the message it ends with.
std::string read(const std::string& model, ObjSplit split) {
    Recorder recorder;
    interchange::LibraryLoader load = [](const std::string& name) -> std::optional<std::string> {
        if (name != "m.mtl") return std::nullopt;
        return std::string("newmtl red\nKd 1 0 0\nnewmtl wood\nmap_Kd wood.png\n");
    };
    try {
        interchange::parse_obj(model, "m.obj", recorder, load, split);
    } catch (const objfile::Fatal& fault) {
        recorder.log += "fault: " + fault.message();
    }
    return recorder.log;
}

// A model of all the lines the reader reads or passes over, negative
// indices among them, with CRLF ends and a last line without its end.
const std::vector<std::string> model_lines = {
    "# a model",
    "mtllib m.mtl",
    "v 0 0 0",
    "v 1.5 0 0 1",
    "",
    "v 1 1 0",
    "vt 0.25 0.75",
    "vt 1",
    "  usemtl   red  ",
    "f 1 2 3",
    "vn 0 0 1",
    "f -3/-2 -2/-1 -1/1",
    "usemtl wood\r",
    "v +2 -1e3 3",
    "f 1/1/1 2//1 4/2 3",
    "g group",
    "usemtl",
    "f 4 -1 1",
};

// Lines with a fault of each kind and their message after the first 12
// lines of the model; some have two faults, the first of which counts.
struct FaultLine {
    std::string line;
    std::string message;
};
const std::vector<FaultLine> fault_lines = {
    {"v 1 2", "missing coordinate"},
    {"v 1 x 3", "coordinate x is not a number"},
    {"v 1 2 3 nan", "value nan is not a finite number"},
    {"v 1 2 1e999", "coordinate 1e999 is out of range"},
    {"vt", "missing texture coordinate"},
    {"vt 1 2 x", "texture coordinate x is not a number"},
    {"f 1 2", "face of fewer than 3 corners"},
    {"f 0 1 2", "vertex index 0 beyond 3 vertices"},
    {"f 1 2 99", "vertex index 99 beyond 3 vertices"},
    {"f -99 1 2", "vertex index -99 beyond 3 vertices"},
    {"f 1/0 2 3", "texture coordinate index 0 beyond 2 texture coordinates"},
    {"f 1/x 2 3", "bad texture coordinate index \"x\""},
    {"f 1/99 2/1 3", "texture coordinate index 99 beyond 2 texture coordinates"},
    {"f 99 x 1", "vertex index 99 beyond 3 vertices"},
    {"f 1 2 3-", "bad vertex index \"3-\""},
    {"f 99999999999999999999 1 2", "bad vertex index \"99999999999999999999\""},
    {"mtllib", "mtllib names no file"},
    {"mtllib ../m.mtl", "mtllib ../m.mtl is outside the model's folder"},
    {"mtllib none.mtl", "couldn't read the material library none.mtl"},
};

std::string joined(const std::vector<std::string>& lines, std::size_t fault_at, const std::string& fault) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == fault_at) text += fault + "\n";
        text += lines[i];
        if (i + 1 < lines.size()) text += "\n";
    }
    if (fault_at == lines.size()) text += "\n" + fault;
    return text;
}

TEST(ObjReaderSplit, EveryChunkSizeGivesWhatOneChunkGives) {
    std::vector<std::string> models = {joined(model_lines, model_lines.size() + 1, "")};
    for (const auto& fault : fault_lines)
        for (std::size_t at = 0; at <= model_lines.size(); ++at) models.push_back(joined(model_lines, at, fault.line));
    const ObjSplit splits[] = {{1, 0}, {2, 0}, {5, 0}, {13, 0}, {40, 0}, {97, 0}, {1, 2}, {7, 3}, {31, 2}};
    for (const auto& model : models) {
        std::string whole = read(model, ObjSplit{});
        for (const auto& split : splits)
            ASSERT_EQ(read(model, split), whole) << "chunks of " << split.chunk_bytes << " bytes, " << split.threads
                                                 << " threads, of the model:\n" << model;
    }
}

TEST(ObjReaderSplit, OneChunkReadsTheModelAndItsFirstFault) {
    std::string sound = read(joined(model_lines, model_lines.size() + 1, ""), ObjSplit{});
    EXPECT_NE(sound.find("12: f 0/0 1/1 2/0\n"), std::string::npos) << sound;
    EXPECT_NE(sound.find("18: f 3/-1 3/-1 0/-1\n"), std::string::npos) << sound;
    EXPECT_EQ(sound.find("fault"), std::string::npos) << sound;
    for (const auto& fault : fault_lines) {
        std::string faulty = read(joined(model_lines, 12, fault.line), ObjSplit{});
        EXPECT_TRUE(faulty.ends_with("fault: m.obj:13: " + fault.message + "\n")) << faulty;
        EXPECT_TRUE(sound.starts_with(faulty.substr(0, faulty.rfind("fault:")))) << faulty;
    }
}

TEST(ObjReaderSplit, ALargeFileReadByThreadsGivesWhatItsTextGives) {
    testsupport::ScratchDir scratch;
    std::string model = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
    for (int i = 0; model.size() < (12 << 20); ++i) {
        model += "usemtl " + std::string(i % 3 ? "red" : "wood") + "\nv " + std::to_string(i) + " 1 2\n";
        model += "f -1/1 1/1 2 3\nf 1 -2 -1\r\n";
    }
    // A fault at the end, near the end, and at the start, while the
    // threads read the chunks after it.
    for (const std::string& text : {model + "f 1 2 3", model + "f 1 2 99999\nv 1 2 3\n", "f 1 2 3\n" + model}) {
        std::string path = scratch.file("big.obj");
        std::ofstream(path, std::ios::binary) << text;
        std::ofstream(scratch.file("m.mtl"), std::ios::binary) << "newmtl red\nKd 1 0 0\nnewmtl wood\nmap_Kd w.png\n";
        Recorder from_file;
        try {
            interchange::read_obj(path, from_file);
        } catch (const objfile::Fatal& fault) {
            from_file.log += "fault: " + fault.message();
        }
        std::string expected = read(text, ObjSplit{});
        // Messages name the file as the reader was given it.
        auto at = expected.rfind("fault: m.obj:");
        if (at != std::string::npos) expected.replace(at + 7, 5, path);
        ASSERT_EQ(from_file.log.size(), expected.size());
        EXPECT_TRUE(from_file.log == expected);
    }
}

// A line longer than the limit ends the reading where reading the file in
// pieces of a megabyte finds it: once a piece (or the file) ends before the
// line does and more than the limit of it was read; a fault of a line before
// it comes first. Also where the file is mapped and read by threads.
TEST(ObjReaderSplit, ALineTooLongFailsWherePiecesOfTheFileFindIt) {
    constexpr std::size_t limit = 64 << 20, piece = 1 << 20;
    const std::string head = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    auto comment = [](std::size_t size) {
        std::string line(size, 'x');
        line[0] = '#';
        return line;
    };
    struct Case {
        std::string text;
        std::string fault;
    } cases[] = {
        // Ends before the piece after the limit ends.
        {comment(limit + 9) + "\n" + head, ""},
        {head + comment(limit + piece + 1) + "\n" + head, ":4: line too long\n"},
        {std::string(piece - 5, '#') + "\n" + comment(limit + 4) + "\n" + head, ":1: line too long\n"},
        {head + "f 1 2 9\n" + comment(limit + piece + 1) + "\n", ":5: vertex index 9 beyond 3 vertices\n"},
        {head + comment(limit + 1), ":4: line too long\n"},
    };
    testsupport::ScratchDir scratch;
    std::string path = scratch.file("big.obj");
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        Recorder recorder;
        std::string fault;
        try {
            interchange::read_obj(path, recorder);
        } catch (const objfile::Fatal& failure) {
            fault = failure.message();
        }
        EXPECT_EQ(fault, c.fault.empty() ? "" : path + c.fault);
    }
}

}  // namespace
