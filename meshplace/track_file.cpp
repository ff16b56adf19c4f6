#include "meshplace/track_file.hpp"

#include <cerrno>
#include <cstring>

#include "meshplace/track_names.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "objfile/object_files.hpp"

namespace meshplace {

using objfile::BufferedFile;

namespace {

std::unique_ptr<BufferedFile> open_found(const std::string& typed, BufferedFile::Access access) {
    auto path = objfile::find_object_file(typed);
    auto file = path ? BufferedFile::open(*path, access) : nullptr;
    if (!file) objfile::fatalexit("Couldn't open 3do file\n");
    return file;
}

}  // namespace

std::unique_ptr<BufferedFile> open_track(const std::string& typed) {
    auto file = open_found(typed, BufferedFile::Access::read_write);
    switch (file->try_lock()) {
    case BufferedFile::Lock::taken: break;
    case BufferedFile::Lock::held_by_another:
        objfile::fatalexit("Couldn't lock 3do file: another meshplace is editing it\n");
    case BufferedFile::Lock::failed:
        objfile::fatalexit(std::string("Couldn't lock 3do file: ") + std::strerror(errno) + "\n");
    }
    return file;
}

std::unique_ptr<BufferedFile> open_track_to_read(const std::string& typed) {
    return open_found(typed, BufferedFile::Access::read_only);
}

void write_placement(BufferedFile& track, std::int64_t offset, const unsigned char* body) {
    switch (track.write_back(offset, body, objfile::placement_size)) {
    case BufferedFile::WriteBack::written: return;
    case BufferedFile::WriteBack::file_replaced:
        objfile::fatalexit("Couldn't write T0F segment: another program replaced or removed the 3do file\n");
    case BufferedFile::WriteBack::size_changed:
        objfile::fatalexit("Couldn't write T0F segment: another program changed the size of the 3do file\n");
    case BufferedFile::WriteBack::failed: break;
    }
    objfile::fatalexit("Couldn't write T0F segment\n");
}

}  // namespace meshplace
