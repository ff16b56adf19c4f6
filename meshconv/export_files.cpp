/*
 * Creates, closes and publishes the output files of the exports, and words their errors and
 * warnings. The caller fills a file from create_export, then passes it to publish_export, or
 * together with a second one to publish_exports_together. A failed step ends in fatalexit with a
 * message naming the path, while the warn functions report and return.
 */
#include "meshconv/export_files.hpp"

#include "objfile/fatal.hpp"

namespace meshconv {

namespace {

std::string create_error(const std::string& path) { return "Couldn't create " + shown_name(path) + "\n"; }

// The failure to publish `file`: copying into a stream is writing.
[[noreturn]] void publish_failed(const PendingFile& file, const std::string& path) {
    objfile::fatalexit(file.copies_into_stream() ? write_error(path) : create_error(path));
}

}  // namespace

std::unique_ptr<PendingFile> create_export(const std::string& path) {
    auto file = create_pending(path);
    if (!file) objfile::fatalexit(create_error(path));
    return file;
}

void publish_export(PendingFile& file, const std::string& path) {
    if (!file.close()) objfile::fatalexit(write_error(path));
    if (!file.publish()) publish_failed(file, path);
}

void publish_exports_together(PendingFile& first, const std::string& first_path, PendingFile& second,
                              const std::string& second_path) {
    // Both are closed before either is published, so a failed write found in the second does not
    // leave the first published alone.
    if (!first.close()) objfile::fatalexit(write_error(first_path));
    if (!second.close()) objfile::fatalexit(write_error(second_path));
    PendingFile* failed = PendingFile::publish_together(first, second);
    // The returned pointer tells which file failed, and so which path the message names.
    if (failed) publish_failed(*failed, failed == &first ? first_path : second_path);
}

std::string write_error(const std::string& path) { return "Couldn't write " + shown_name(path) + "\n"; }

void warn(objfile::Sink& err, const std::string& line) { objfile::write_message(err, line); }

void warn(objfile::Sink& err, const std::optional<std::string>& line) {
    if (line) warn(err, *line);
}

void warn_short_faces(objfile::Sink& err, std::int64_t count, const std::string& source) {
    if (count == 0) return;
    std::string where = source.empty() ? "" : " in " + source;
    warn(err, "Faces of fewer than 3 corners left out" + where + ": " + std::to_string(count) + "\n");
}

}  // namespace meshconv
