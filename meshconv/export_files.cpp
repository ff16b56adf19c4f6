#include "meshconv/export_files.hpp"

#include "objfile/fatal.hpp"

namespace meshconv {

std::unique_ptr<PendingFile> create_export(const std::string& path) {
    auto file = PendingFile::create(path);
    if (!file) objfile::fatalexit("Couldn't create " + path + "\n");
    return file;
}

void publish_export(PendingFile& file, const std::string& path) {
    if (!file.close()) objfile::fatalexit(write_error(path));
    if (!file.publish()) objfile::fatalexit("Couldn't create " + path + "\n");
}

std::string write_error(const std::string& path) { return "Couldn't write " + path + "\n"; }

void warn(objfile::Sink& err, const std::string& line) { objfile::write_message(err, line); }

void warn_short_faces(objfile::Sink& err, std::int64_t count, const std::string& source) {
    if (count == 0) return;
    std::string where = source.empty() ? "" : " in " + source;
    warn(err, "Faces of fewer than 3 corners left out" + where + ": " + std::to_string(count) + "\n");
}

}  // namespace meshconv
