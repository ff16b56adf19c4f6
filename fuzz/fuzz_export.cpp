// The exports on an arbitrary file. They walk the records as the 3DV
// conversion does, so they must fail exactly where it fails, with its
// message; a complete run leaves exactly the OBJ file and its library, or
// the glb file, and nothing else. The glb file is framed as the format
// wants (header, JSON chunk padded with spaces, binary chunk), its JSON
// parses, and the triangles and OBJ faces are those the 3DV faces give.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "fuzz/reference.hpp"
#include "meshconv/converter.hpp"

namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Faces of 3 corners or more in the 3DV text, and their triangles.
struct Faces {
    std::int64_t kept = 0, triangles = 0;
};
Faces faces_of(const std::string& threedv) {
    Faces f;
    std::size_t start = threedv.find("\nfaces {\n");
    if (start == std::string::npos) return f;
    std::istringstream in(threedv.substr(start + 9));
    std::string line;
    while (std::getline(in, line) && line != "}") {
        long long n = std::stoll(line);
        if (n >= 3) ++f.kept, f.triangles += n - 2;
    }
    return f;
}

// Standard error less the warnings of a complete export.
std::string without_warnings(const std::string& err) {
    std::istringstream in(err);
    std::string line, rest;
    while (std::getline(in, line))
        if (!line.starts_with("Faces of fewer than 3 corners left out") &&
            !line.starts_with("Placements that select no 3DO name"))
            rest += line + "\n";
    return rest;
}

void check_glb(const std::vector<std::uint8_t>& b, const Faces& faces) {
    if (b.size() < 20 || le32(b, 0) != 0x46546C67u || le32(b, 4) != 2 || le32(b, 8) != b.size())
        fuzzsupport::broken("glb header");
    std::uint32_t json_length = le32(b, 12);
    if (json_length % 4 != 0 || le32(b, 16) != 0x4E4F534Au || 20 + std::uint64_t{json_length} > b.size())
        fuzzsupport::broken("JSON chunk");
    std::string text(b.begin() + 20, b.begin() + 20 + json_length);
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) fuzzsupport::broken("the JSON chunk does not parse");
    std::int64_t triangles = 0;
    if (json.contains("meshes")) {
        std::size_t at = 20 + json_length;
        if (at + 8 > b.size() || le32(b, at + 4) != 0x004E4942u || at + 8 + le32(b, at) != b.size())
            fuzzsupport::broken("binary chunk");
        for (const auto& p : json["meshes"][0]["primitives"]) triangles += json["accessors"][p["indices"].get<int>()]["count"].get<std::int64_t>() / 3;
    } else if (b.size() != 20 + json_length) {
        fuzzsupport::broken("a binary chunk without meshes");
    }
    if (triangles != faces.triangles) fuzzsupport::broken("triangles differ from the 3DV faces");
}

void check_obj(const std::vector<std::uint8_t>& b, const Faces& faces) {
    std::istringstream in(std::string(b.begin(), b.end()));
    std::string line;
    std::int64_t f = 0;
    while (std::getline(in, line)) f += line.starts_with("f ");
    if (f != faces.kept) fuzzsupport::broken("OBJ faces differ from the 3DV faces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    reference::Result expected = reference::conversion(reference::Bytes(data, data + size));
    Faces faces = expected.status == 0 ? faces_of(expected.text) : Faces{};
    const std::string cut_short = reference::cut_short_warning(reference::Bytes(data, data + size));
    for (const char* format : {"glb", "obj"}) {
        fuzzsupport::BoundedSink out(0, "standard output");
        fuzzsupport::BoundedSink err(4096, "standard error");
        int status = meshconv::run({"meshconv", "--format", format, input.path()}, out, err);
        // A complete export of a file cut short says so first.
        std::string err_text = err.text;
        if (status == 0 && !cut_short.empty()) {
            if (!err_text.starts_with(cut_short)) fuzzsupport::broken("no warning about the data area cut short");
            err_text.erase(0, cut_short.size());
        }
        std::string message = without_warnings(err_text);
        fuzzsupport::check_ending(status, message);
        fuzzsupport::check_same("exit status", std::to_string(status), std::to_string(expected.status));
        fuzzsupport::check_same("standard error", message, fuzzsupport::error_text(expected.status, expected.message));
        auto names = fuzzsupport::directory_names(input.dir());
        if (status != 0) {
            if (names != std::set<std::string>{"input.3do"}) fuzzsupport::broken("a failed export left files behind");
            continue;
        }
        if (std::string(format) == "glb") {
            if (names != std::set<std::string>{"input.3do", "input.glb"}) fuzzsupport::broken("files beside the glb");
            check_glb(fuzzsupport::read_whole(input.dir() + "/input.glb"), faces);
            std::remove((input.dir() + "/input.glb").c_str());
        } else {
            if (names != std::set<std::string>{"input.3do", "input.obj", "input.mtl"}) fuzzsupport::broken("files beside the OBJ");
            check_obj(fuzzsupport::read_whole(input.dir() + "/input.obj"), faces);
            std::remove((input.dir() + "/input.obj").c_str());
            std::remove((input.dir() + "/input.mtl").c_str());
        }
    }
    return 0;
}
