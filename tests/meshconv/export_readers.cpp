/*
 * Turns exported model files back into plain structures that tests can compare, and runs external
 * checking programs on such files. The readers take a file's whole contents as strings and work
 * independently of one another; the binary one decodes numbers through the little-endian helpers
 * and reports a broken container rule as a test failure while parsing goes on. The program
 * wrappers share one path: words are quoted, joined into a shell command, run, and handed back as
 * status and text. They do not test whether their program is configured, so callers ask the
 * matching predicate first.
 */
#include "export_readers.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace exporttest {

namespace {

// Each byte goes through unsigned char so that values from 0x80 up do not sign-extend over the
// higher bytes. Bytes 01 02 00 00 give 0x201. The caller ensures that four bytes exist at the
// offset.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}

float float_at(const std::string& b, std::size_t at) {
    std::uint32_t bits = le32(b, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Runs `command` through the shell; its output, standard error included.
std::pair<int, std::string> run_command(const std::string& command) {
    std::string text;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    // A status of -1 with empty text means the command could not be started.
    if (!p) return {-1, text};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
#ifdef _WIN32
    return {status, text};  // the command's exit status itself
#else
    // pclose returns a wait status, so the exit code has to be extracted; a command ended by a
    // signal has none and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
#endif
}

// A POSIX shell takes everything between single quotes literally except the quote itself, so that
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q(1, '\'');
    for (char c : s) {
        if (c == '\'') q.append("'\\''");
        else q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

}  // namespace

ThreeDV read_3dv(const std::string& text) {
    ThreeDV t;
    std::istringstream in(text);
    std::string line, block;
    while (std::getline(in, line)) {
        // The shell line has its counts after the brace, so it does not end in one; it falls
        // through while the block name is still empty and is ignored.
        if (line.ends_with("{")) {
            block = line.substr(0, line.find(' '));
            continue;
        }
        if (line == "}") continue;
        std::istringstream l(line);
        if (block == "vertex" || block == "face_colors") {
            char paren;
            Point p;
            l >> paren >> p[0] >> p[1] >> p[2];
            (block == "vertex" ? t.vertices : t.colours).push_back(p);
        } else if (block == "faces") {
            std::int64_t n, c;
            // The leading number is read only to step over it: "4 0 1 2 3" yields corners 0, 1, 2,
            // 3.
            l >> n;
            std::vector<std::int64_t> corners;
            while (l >> c) corners.push_back(c);
            t.faces.push_back(corners);
        }
    }
    return t;
}

// Indices are kept as written, with no shift to zero-based. A face takes the material of the
// latest usemtl line, or an empty name before the first.
Obj read_obj(const std::string& obj_text, const std::string& mtl_text) {
    Obj o;
    std::istringstream in(obj_text);
    std::string line, material;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string tag;
        l >> tag;
        if (tag == "mtllib") l >> o.mtllib;
        else if (tag == "usemtl") l >> material;
        else if (tag == "v") {
            Point p;
            l >> p[0] >> p[1] >> p[2];
            o.v.push_back(p);
        } else if (tag == "vt") {
            std::array<double, 2> t;
            l >> t[0] >> t[1];
            o.vt.push_back(t);
        } else if (tag == "f") {
            ObjFace f{material, {}, {}};
            std::string corner;
            while (l >> corner) {
                auto slash = corner.find('/');
                // "7/3" gives vertex 7 and texture index 3. Without a slash, find returns npos and
                // substr takes the whole word.
                f.v.push_back(std::stoll(corner.substr(0, slash)));
                if (slash != std::string::npos) f.vt.push_back(std::stoll(corner.substr(slash + 1)));
            }
            o.faces.push_back(f);
        }
    }
    std::istringstream mtl(mtl_text);
    while (std::getline(mtl, line)) {
        std::istringstream l(line);
        std::string tag;
        l >> tag;
        // Later Kd lines are filed under this name, so newmtl must precede them.
        if (tag == "newmtl") l >> material;
        else if (tag == "Kd") l >> o.kd[material][0] >> o.kd[material][1] >> o.kd[material][2];
    }
    return o;
}

double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

Glb read_glb(const std::string& b) {
    Glb g;
    EXPECT_GE(b.size(), 20u);
    // EXPECT does not stop the function, and the fixed reads below need the 12-byte header and the
    // first 8-byte chunk header.
    if (b.size() < 20) return g;
    EXPECT_EQ(le32(b, 0), 0x46546C67u);
    EXPECT_EQ(le32(b, 4), 2u);
    EXPECT_EQ(le32(b, 8), b.size());
    std::uint32_t json_length = le32(b, 12);
    EXPECT_EQ(le32(b, 16), 0x4E4F534Au);
    EXPECT_EQ(json_length % 4, 0u);
    g.json = nlohmann::json::parse(b.substr(20, json_length));
    std::string bin;
    // The binary chunk is optional; without it the buffer stays empty.
    if (b.size() > 20 + json_length) {
        std::size_t at = 20 + json_length;
        std::uint32_t bin_length = le32(b, at);
        EXPECT_EQ(le32(b, at + 4), 0x004E4942u);
        EXPECT_EQ(at + 8 + bin_length, b.size());
        bin = b.substr(at + 8, bin_length);
    }
    // Gives an accessor's start within the binary chunk. The view must have a byteOffset, while an
    // accessor without one counts as 0: 96 and 12 give 108.
    auto view_start = [&](std::int64_t accessor) {
        const auto& a = g.json["accessors"][accessor];
        const auto& v = g.json["bufferViews"][a["bufferView"].get<int>()];
        return v["byteOffset"].get<std::size_t>() + a.value("byteOffset", std::size_t{0});
    };
    for (const auto& mesh : g.json.value("meshes", nlohmann::json::array())) {
        std::vector<GlbPrimitive> prims;
        for (const auto& p : mesh["primitives"]) {
            GlbPrimitive prim;
            const auto& material = g.json["materials"][p["material"].get<int>()];
            prim.material = material["name"];
            for (int i = 0; i < 3; ++i) prim.colour[i] = material["pbrMetallicRoughness"]["baseColorFactor"][i];
            std::int64_t pos = p["attributes"]["POSITION"];
            std::size_t at = view_start(pos);
            std::size_t count = g.json["accessors"][pos]["count"];
            // Positions are read as tightly packed triples of 4-byte floats, so vertex 2 starts 24
            // bytes in.
            for (std::size_t k = 0; k < count; ++k)
                prim.positions.push_back({float_at(bin, at + 12 * k), float_at(bin, at + 12 * k + 4),
                                          float_at(bin, at + 12 * k + 8)});
            if (p["attributes"].contains("TEXCOORD_0")) {
                std::int64_t tex = p["attributes"]["TEXCOORD_0"];
                at = view_start(tex);
                for (std::size_t k = 0; k < count; ++k)
                    prim.texcoords.push_back({float_at(bin, at + 8 * k), float_at(bin, at + 8 * k + 4)});
            }
            std::int64_t idx = p["indices"];
            const auto& a = g.json["accessors"][idx];
            at = view_start(idx);
            // 5125 is glTF's code for 32-bit unsigned indices; any other type is read as 16-bit.
            bool wide = a["componentType"] == 5125;
            std::size_t n = a["count"];
            EXPECT_EQ(n % 3, 0u);
            // An incomplete last triangle is left out: 7 indices give two triangles.
            for (std::size_t k = 0; k + 2 < n; k += 3) {
                std::array<std::uint32_t, 3> t;
                for (std::size_t j = 0; j < 3; ++j) {
                    std::size_t i = at + (k + j) * (wide ? 4 : 2);
                    t[j] = wide ? le32(bin, i)
                                : std::uint32_t(static_cast<unsigned char>(bin[i])) |
                                      std::uint32_t(static_cast<unsigned char>(bin[i + 1])) << 8;
                }
                prim.triangles.push_back(t);
            }
            prims.push_back(prim);
        }
        g.meshes.push_back(prims);
    }
    return g;
}

bool have_assimp() { return std::string(MESHTOOLS_ASSIMP).size() > 0; }

AssimpCounts assimp_info(const std::string& path) {
    AssimpCounts c;
    auto [status, text] = run_command(std::string(MESHTOOLS_ASSIMP) + " info " + quoted(path) + " -r");
    c.status = status;
    c.output = text;
    std::istringstream in(text);
    std::string line;
    // Works on the current line, captured by reference. The value changes only if a digit follows
    // the label and its spaces, and a later matching line overwrites an earlier one.
    auto value_of = [&](const char* label, std::int64_t& v) {
        if (!line.starts_with(label)) return;
        std::size_t digits = line.find_first_not_of(' ', std::strlen(label));
        if (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(line[digits])))
            v = std::stoll(line.substr(digits));
    };
    while (std::getline(in, line)) {
        value_of("Meshes:", c.meshes);
        value_of("Vertices:", c.vertices);
        value_of("Faces:", c.faces);
        value_of("Materials:", c.materials);
    }
    return c;
}

bool have_validator() { return std::string(MESHTOOLS_GLTF_VALIDATOR).size() > 0; }

// The script comes first after the interpreter, then the validator's location and the files to
// check, all handled by one process.
Validation validate_gltf(const std::vector<std::string>& paths) {
    std::vector<std::string> words{MESHTOOLS_NODE, MESHTOOLS_SOURCE_DIR "/tests/meshconv/validate_gltf.js",
                                   MESHTOOLS_GLTF_VALIDATOR};
    words.insert(words.end(), paths.begin(), paths.end());
    std::string command;
    for (const auto& w : words) {
        command.append(quoted(w));
        command.push_back(' ');
    }
    auto [status, text] = run_command(command);
    return {status, text};
}

}  // namespace exporttest
