// The glTF reader on arbitrary bytes, as a .glb or a .gltf file: it either
// fails through the one failure mechanism with a one-line message naming
// the file, or gives a model whose every accessor can be read whole and
// every node, mesh and child it names is there.
#include <cstdint>
#include <string>

#include "fuzz/checks.hpp"
#include "interchange/gltf_reader.hpp"
#include "interchange/obj_reader.hpp"
#include "objfile/fatal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    interchange::GltfModel::BufferLoader load = [](const std::string& name) -> std::optional<std::string> {
        if (!interchange::inside_folder(name)) fuzzsupport::broken("a buffer outside the folder was asked for");
        return std::string(64, '\0');
    };
    try {
        auto model = interchange::GltfModel::parse(std::move(bytes), "model.glb", load);
        // Every element of every accessor is there to be read (the
        // sanitizers see a read past a buffer).
        double sum = 0;
        for (std::int64_t m = 0; m < model->meshes(); ++m)
            for (const auto& p : model->primitives(m)) {
                for (std::int64_t i = 0; i < p.positions.count(); ++i) sum += p.positions.component(i, 2);
                if (p.texcoords)
                    for (std::int64_t i = 0; i < p.texcoords->count(); ++i) sum += p.texcoords->component(i, 1);
                if (p.indices)
                    for (std::int64_t i = 0; i < p.indices->count(); ++i) sum += p.indices->index(i);
            }
        auto nodes = static_cast<std::int64_t>(model->nodes().size());
        for (std::int64_t root : model->roots())
            if (root < 0 || root >= nodes) fuzzsupport::broken("a root that is no node");
        for (const auto& n : model->nodes()) {
            if (n.mesh && (*n.mesh < 0 || *n.mesh >= model->meshes())) fuzzsupport::broken("a mesh that is no mesh");
            for (std::int64_t c : n.children)
                if (c < 0 || c >= nodes) fuzzsupport::broken("a child that is no node");
        }
        (void)sum;
    } catch (const objfile::Fatal& failure) {
        const std::string& m = failure.message();
        if (!m.starts_with("model.glb: ") || m.back() != '\n' || m.find('\n') != m.size() - 1)
            fuzzsupport::broken("not one message line that names the file");
    }
    return 0;
}
