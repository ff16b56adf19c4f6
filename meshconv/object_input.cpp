#include "meshconv/object_input.hpp"

#include "meshconv/outfiles.hpp"
#include "objfile/fatal.hpp"

namespace meshconv {

void ObjectInput::open(const std::string& path) {
    fd = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    if (!fd) objfile::fatalexit("Couldn't open 3do file\n");
}

void ObjectInput::read_header() {
    constexpr auto header_size = static_cast<std::size_t>(objfile::header_size);
    if (fd->read(buffers.header.get(), header_size) < header_size) objfile::fatalexit("Couldn't read 3do header\n");
    header = objfile::F3DO_HEADER::decode(buffers.header.get());
    // Over the name tables, whose names the converter does not need.
    vpos = objfile::data_area_start(header);
}

void refuse_input_as_output(const std::string& input, const std::string& output) {
    if (same_file(input, output)) objfile::fatalexit("Output file " + output + " is the 3do file itself\n");
}

}  // namespace meshconv
