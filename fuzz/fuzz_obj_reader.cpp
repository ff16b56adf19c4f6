// The OBJ reader on arbitrary text: the part of the input before its first
// NUL byte is the model, the rest the material library that every `mtllib`
// line gets. Whatever the text, the reader either fails through the one
// failure mechanism with a one-line message naming the file, or hands on
// only what it promised: faces of 3 corners or more whose indices name a
// vertex and texture coordinates read before them, finite numbers.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/checks.hpp"
#include "interchange/obj_reader.hpp"
#include "objfile/fatal.hpp"

namespace {

class Checker : public interchange::ObjConsumer {
public:
    void materials(std::vector<interchange::MtlMaterial> library) override {
        for (const auto& m : library)
            if (m.kd)
                for (double c : *m.kd)
                    if (!std::isfinite(c)) fuzzsupport::broken("a colour that is not finite");
    }
    void position(const std::array<double, 3>& xyz, std::int64_t) override {
        for (double v : xyz)
            if (!std::isfinite(v)) fuzzsupport::broken("a coordinate that is not finite");
        ++positions_;
    }
    void texcoord(const std::array<double, 2>& uv, std::int64_t) override {
        for (double v : uv)
            if (!std::isfinite(v)) fuzzsupport::broken("a texture coordinate that is not finite");
        ++texcoords_;
    }
    void use_material(std::string_view name, std::size_t hash, std::int64_t) override {
        if (hash != std::hash<std::string_view>()(name)) fuzzsupport::broken("a material name of another hash");
    }
    void face(std::span<const interchange::ObjCorner> corners, std::int64_t) override {
        if (corners.size() < 3) fuzzsupport::broken("a face of fewer than 3 corners");
        for (const auto& c : corners) {
            if (c.position < 0 || c.position >= positions_) fuzzsupport::broken("a vertex index out of range");
            if (c.texcoord < -1 || c.texcoord >= texcoords_) fuzzsupport::broken("a texture index out of range");
        }
    }

private:
    std::int64_t positions_ = 0;
    std::int64_t texcoords_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t nul = input.find('\0');
    std::string_view model = input.substr(0, nul);
    std::string library(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    Checker checker;
    interchange::LibraryLoader load = [&](const std::string& name) -> std::optional<std::string> {
        if (!interchange::inside_folder(name)) fuzzsupport::broken("a library outside the folder was asked for");
        return library;
    };
    try {
        interchange::parse_obj(model, "model.obj", checker, load);
    } catch (const objfile::Fatal& failure) {
        const std::string& m = failure.message();
        if (m.empty() || m.back() != '\n' || m.find('\n') != m.size() - 1) fuzzsupport::broken("not one message line");
        // A fault names its file and line: the model's, or the library's.
        if (!m.starts_with("model.obj:") && m.find(':') == std::string::npos)
            fuzzsupport::broken("a message without its place");
    }
    return 0;
}
