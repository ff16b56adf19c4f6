/*
 * Opens an object file, decodes its header and turns away output targets that cannot be written.
 * open sets fd, read_header reads through it and derives vpos from the header, and
 * data_area_missing and cut_short_warning rest on both, so the calls must come in that order. The
 * refuse functions need no ObjectInput: they work on the paths alone and end the tool with a
 * message.
 */
#include "meshconv/object_input.hpp"

#include <algorithm>

#include "meshconv/outfiles.hpp"
#include "objfile/fatal.hpp"
#include "objfile/journal.hpp"

namespace meshconv {

void ObjectInput::open(const std::string& path) {
    fd = objfile::BufferedFile::open(path, objfile::BufferedFile::Access::read_only);
    if (!fd) objfile::fatalexit("Couldn't open 3do file\n");
    objfile::say_when_batch_pending(path);
}

void ObjectInput::read_header() {
    constexpr auto header_size = static_cast<std::size_t>(objfile::header_size);
    // A short read counts as failure, so decode gets a completely filled header buffer.
    if (fd->read(buffers.header.get(), header_size) < header_size) objfile::fatalexit("Couldn't read 3do header\n");
    header = objfile::F3DO_HEADER::decode(buffers.header.get());
    // Over the name tables, whose names the converter does not need.
    vpos = objfile::data_area_start(header);
}

std::int64_t ObjectInput::data_area_missing() const {
    // Clamped at 0 for a file that ends before vpos. With size 1000, vpos 400 and length1 700, 600
    // bytes are present and 100 are missing.
    std::int64_t present = std::max<std::int64_t>(0, fd->size() - vpos);
    return std::max<std::int64_t>(0, std::int64_t{header.length1} - present);
}

void refuse_input_as_output(const std::string& input, const std::string& output) {
    if (same_file(input, output)) objfile::fatalexit("Output file " + output + " is the 3do file itself\n");
}

namespace {

bool ends_in_3do(const std::string& path) {
    std::string name = path.substr(directory_part(path).size());
    // Keeps size() - 4, which is unsigned, from wrapping round on a shorter name.
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return end == ".3do";
}

}  // namespace

void refuse_unfit_output(const std::string& input, const std::string& output, Format format) {
    using objfile::fatalexit;
    if (output == standard_output_name) {
        if (format == Format::obj) fatalexit("An OBJ file cannot go to standard output: its .mtl file goes beside it\n");
        if (format == Format::glb && objfile::stream_is_terminal(1))
            fatalexit("Standard output is a terminal: glb output is binary and is not written there\n");
        // Standard output is no path, so the file checks below do not apply to it.
        return;
    }
    refuse_input_as_output(input, output);
    // The resolved path is tested too, so a link named out.glb that leads to ship.3do is refused.
    auto target = objfile::resolved_path(output);
    if (ends_in_3do(output) || (target && ends_in_3do(*target)))
        fatalexit("Output file " + output + " is an object file (.3do), which an export never replaces\n");
    switch (objfile::kind_of(output)) {
    case objfile::FileKind::socket: fatalexit("Output file " + output + " is a socket\n");
    case objfile::FileKind::stream:
        if (format == Format::obj) fatalexit("An OBJ file and its .mtl file need regular files: " + output + " is not one\n");
        break;
    case objfile::FileKind::none:
    case objfile::FileKind::regular:
    case objfile::FileKind::directory: break;
    }
}

std::optional<std::string> cut_short_warning(const ObjectInput& input, const std::string& source) {
    std::int64_t missing = input.data_area_missing();
    if (missing == 0) return std::nullopt;
    std::string where = source.empty() ? "" : " in " + source;
    std::int64_t length = input.header.length1;
    // Gives the bytes present first: with 100 missing of 700 it says "600 of 700 bytes".
    return "Data area shorter than its header says" + where + ": " + std::to_string(length - missing) + " of " +
           std::to_string(length) + " bytes\n";
}

}  // namespace meshconv
