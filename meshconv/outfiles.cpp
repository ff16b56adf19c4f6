/*
 * Works out output paths from the text of the object file's path, compares two paths by file
 * identity and opens the pending output. RegionSink places successive writes one behind the other
 * in its region.
 */
#include "meshconv/outfiles.hpp"

#include "objfile/fatal.hpp"

namespace meshconv {

std::string directory_part(const std::string& path) { return path.substr(0, objfile::file_name_start(path)); }

std::string output_name(const std::string& object_path) {
    std::string dir = directory_part(object_path);
    std::string name = object_path.substr(dir.size());
    auto dot = name.find('.');
    if (dot == std::string::npos) return dir + "OBJECT.3DV";
    // The directory is split off first, so its dots don't count: `a.b/car.v2.3do` gives
    // `a.b/car.3DV`.
    return dir + name.substr(0, dot) + ".3DV";
}

bool same_file(const std::string& a, const std::string& b) {
    auto ia = objfile::identity_of(a);
    auto ib = objfile::identity_of(b);
    // A path without an identity matches nothing, not even itself.
    return ia && ib && *ia == *ib;
}

std::unique_ptr<PendingFile> create_pending(const std::string& path) {
    if (path == standard_output_name) return PendingFile::create_for_stream(1);
    return PendingFile::create(path);
}

std::string shown_name(const std::string& path) { return path == standard_output_name ? "standard output" : path; }

bool RegionSink::write(const char* data, std::size_t n) {
    // Checked before writing, so an oversized piece leaves no bytes beyond the region.
    if (static_cast<std::int64_t>(n) > end_ - next_) objfile::fatalexit(overflow_error_);
    if (!write_all_at(fd_, next_, std::string_view(data, n))) return false;
    next_ += static_cast<std::int64_t>(n);
    return true;
}

}  // namespace meshconv
