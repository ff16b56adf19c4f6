// The OBJ reader on arbitrary text: the part of the input before its first
// NUL byte is the model, the rest the material library that every `mtllib`
// line gets. Whatever the text, the reader either fails through the one
// failure mechanism with a one-line message naming the file, or hands on
// only what it promised: faces of 3 corners or more whose indices name a
// vertex and texture coordinates read before them, finite numbers. Read
// in chunks of a few bytes (as many as the model's first byte says), it
// hands on the same and fails with the same message.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/checks.hpp"
#include "interchange/obj_reader.hpp"
#include "objfile/fatal.hpp"

namespace {

// What the reader hands on, written down with its line.
class Checker : public interchange::ObjConsumer {
public:
    std::string log;

    void materials(std::vector<interchange::MtlMaterial> library) override {
        for (const auto& m : library)
            if (m.kd)
                for (double c : *m.kd)
                    if (!std::isfinite(c)) fuzzsupport::broken("a colour that is not finite");
        log += "mtllib " + std::to_string(library.size()) + "\n";
    }
    void position(const std::array<double, 3>& xyz, std::int64_t line) override {
        for (double v : xyz)
            if (!std::isfinite(v)) fuzzsupport::broken("a coordinate that is not finite");
        note("v", line, xyz);
        ++positions_;
    }
    void texcoord(const std::array<double, 2>& uv, std::int64_t line) override {
        for (double v : uv)
            if (!std::isfinite(v)) fuzzsupport::broken("a texture coordinate that is not finite");
        note("vt", line, uv);
        ++texcoords_;
    }
    void use_material(std::string_view name, std::size_t hash, std::int64_t line) override {
        if (hash != std::hash<std::string_view>()(name)) fuzzsupport::broken("a material name of another hash");
        log += std::to_string(line) + " usemtl " + std::string(name) + "\n";
    }
    void face(std::span<const interchange::ObjCorner> corners, std::int64_t line) override {
        log += std::to_string(line) + " f";
        for (const auto& c : corners) log += " " + std::to_string(c.position) + "/" + std::to_string(c.texcoord);
        log += "\n";
        if (corners.size() < 3) fuzzsupport::broken("a face of fewer than 3 corners");
        for (const auto& c : corners) {
            if (c.position < 0 || c.position >= positions_) fuzzsupport::broken("a vertex index out of range");
            if (c.texcoord < -1 || c.texcoord >= texcoords_) fuzzsupport::broken("a texture index out of range");
        }
    }

private:
    template <std::size_t n>
    void note(const char* what, std::int64_t line, const std::array<double, n>& values) {
        log += std::to_string(line) + " " + what;
        for (double v : values) {
            char text[32];
            std::snprintf(text, sizeof text, " %a", v);
            log += text;
        }
        log += "\n";
    }

    std::int64_t positions_ = 0;
    std::int64_t texcoords_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    std::string_view model = input.substr(0, nul);
    std::string library(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    interchange::LibraryLoader load = [&](const std::string& name) -> std::optional<std::string> {
        if (!interchange::inside_folder(name)) fuzzsupport::broken("a library outside the folder was asked for");
        return library;
    };
    auto read = [&](interchange::ObjSplit split) {
        Checker checker;
        try {
            interchange::parse_obj(model, "model.obj", checker, load, split);
        } catch (const objfile::Fatal& failure) {
            const std::string& m = failure.message();
            if (m.empty() || m.back() != '\n' || m.find('\n') != m.size() - 1) fuzzsupport::broken("not one message line");
            // A fault names its file and line: the model's, or the library's.
            if (!m.starts_with("model.obj:") && m.find(':') == std::string::npos)
                fuzzsupport::broken("a message without its place");
            checker.log += "fault " + m;
        }
        return checker.log;
    };
    std::string whole = read({});
    std::size_t chunk_bytes = model.empty() ? 1 : static_cast<unsigned char>(model[0]) % 64 + 1;
    if (read({chunk_bytes, 0}) != whole) fuzzsupport::broken("chunks of the model read otherwise than the whole");
    return 0;
}
