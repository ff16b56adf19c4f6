/*
 * Turns one command line into one object file. `run` calls `import`, which parses the options,
 * answers help and version at once, and otherwise checks the model and claims the output before
 * the model is built into a `MeshRecords`. The records are then written to a new file, published
 * under the output name, and summed up in one line on `out`. Failures leave through `fatalexit` as
 * `objfile::Fatal`, which `run` turns into the exit status, so the helpers return only on success.
 */
#include "meshimport/importer.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include "meshimport/gltf_import.hpp"
#include "meshimport/materials.hpp"
#include "meshimport/mesh_records.hpp"
#include "meshimport/obj_import.hpp"
#include "meshimport/options.hpp"
#include "objfile/fatal.hpp"
#include "objfile/file_access.hpp"
#include "objfile/version.hpp"

namespace meshimport {

namespace {

using objfile::fatalexit;

void print(objfile::Sink& out, const std::string& text) {
    if (!out.write(text.data(), text.size())) fatalexit("Couldn't write standard output\n");
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 names, stay
// as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

enum class ModelType { obj, gltf, unknown };

ModelType type_of(const std::string& model) {
    std::string name = lower(model.substr(objfile::file_name_start(model)));
    // The length tests demand something before the extension: "a.OBJ" (5 characters) is an obj
    // model, while a file named just ".obj" (4) is unknown.
    if (name.size() > 4 && name.ends_with(".obj")) return ModelType::obj;
    if ((name.size() > 4 && name.ends_with(".glb")) || (name.size() > 5 && name.ends_with(".gltf"))) return ModelType::gltf;
    return ModelType::unknown;
}

// An existing output is replaced only with --force, and never while the
// editor or a batch holds its lock: the lock is taken here and held until
// the new file has the name.
std::unique_ptr<objfile::FileHandle> claim_output(const Options& options) {
    const std::string& path = options.output;
    auto identity = objfile::identity_of(path);
    // With no file to replace there is nothing to lock, and the null result later tells `publish`
    // so.
    if (!identity) return nullptr;
    if (objfile::is_directory(path)) fatalexit("Couldn't create " + path + ": it is a directory\n");
    auto model = objfile::identity_of(options.model);
    // Compares file identities, not path strings, and comes before the --force test, so even
    // --force can't replace the model with its own import.
    if (model && *model == *identity) fatalexit(path + " is the model itself\n");
    if (!options.force) fatalexit(path + " exists: --force replaces it\n");
    auto file = objfile::FileHandle::open_existing(path, objfile::FileHandle::Access::read_write);
    if (!file) fatalexit("Couldn't open " + path + " to lock it: " + std::strerror(errno) + "\n");
    switch (file->try_lock()) {
    case objfile::FileHandle::Lock::taken: return file;
    case objfile::FileHandle::Lock::held_by_another:
        fatalexit("Couldn't lock " + path + ": another meshplace is editing it\n");
    case objfile::FileHandle::Lock::failed: break;
    }
    fatalexit("Couldn't lock " + path + ": " + std::strerror(errno) + "\n");
}

// The file appears under its name only when it is whole, as the
// converter's outputs do.
void write_object_file(const objfile::ObjectFileBuilder& file, const std::string& path, objfile::FileHandle* replaced) {
    auto output = objfile::NewFile::create(path);
    if (!output) fatalexit("Couldn't create " + path + "\n");
    objfile::FdSink sink(output->fd());
    // `close` is checked too, since some write errors show up only there; publishing must wait for
    // both.
    if (!file.write(sink) || !output->close()) fatalexit("Couldn't write " + path + "\n");
    if (!output->publish(replaced)) fatalexit("Couldn't create " + path + "\n");
}

void import(const std::vector<std::string>& args, objfile::Sink& out, unsigned threads) {
    Options options = parse_options(args);
    switch (options.action) {
    case Options::Action::help: return print(out, help_text);
    case Options::Action::version:
        return print(out, std::string("meshimport (meshtools) ") + objfile::meshtools_version + "\n");
    case Options::Action::import: break;
    }
    ModelType type = type_of(options.model);
    if (type == ModelType::unknown)
        fatalexit("Unknown model type of " + options.model + ": use an .obj, .glb or .gltf file\n");
    if (!objfile::identity_of(options.model)) fatalexit("Couldn't open " + options.model + "\n");
    // Claimed before the import, so a refused output costs no model work. `lock` must live until
    // `write_object_file` has returned, because the claim ends with it.
    auto lock = claim_output(options);

    MeshRecords records;
    if (type == ModelType::obj) {
        // Only the obj path needs a chooser made here; `import_gltf` takes `options` and `out`
        // directly.
        MaterialChooser chooser(options, out);
        import_obj(options, chooser, records);
    } else {
        import_gltf(options, out, records, threads);
    }
    write_object_file(records.file(), options.output, lock.get());
    print(out, options.output + ": " + std::to_string(records.file().vertices()) + " vertex entries, " +
                   std::to_string(records.polygons()) + " polygons (" + std::to_string(records.textured_polygons()) +
                   " textured)\n");
}

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) { return run(args, out, err, 0); }

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, unsigned threads) {
    try {
        import(args, out, threads);
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace meshimport
