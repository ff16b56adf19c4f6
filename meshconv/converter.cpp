#include "meshconv/converter.hpp"

#include <memory>

#include "meshconv/blocks.hpp"
#include "meshconv/outfiles.hpp"
#include "meshconv/record_pass.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"

namespace meshconv {

namespace {

using objfile::BufferedFile;
using objfile::fatalexit;

// The 3DV file appears under its name only when it is complete.
std::unique_ptr<PendingFile> create_output(const std::string& fname) {
    auto file = PendingFile::create(fname);
    if (!file) fatalexit("Couldn't create 3DV.TXT\n");
    return file;
}

// The record stream is walked twice with the same code. The first walk
// meets every failure and measures the text; it gives the place of every
// block in the file, so that the second walk writes each block straight
// into its place and every byte of the 3DV file is written once.
void convert(const std::vector<std::string>& args) {
    RecordBuffers buffers;
    if (args.size() != 2) fatalexit("meshconv objefile.3do\n");
    const std::string& object_path = args[1];
    auto fd = BufferedFile::open(object_path, BufferedFile::Access::read_only);
    if (!fd) fatalexit("Couldn't open 3do file\n");

    std::string fname = output_name(object_path);
    if (same_file(object_path, fname)) fatalexit("Output file " + fname + " is the 3do file itself\n");
    auto output = create_output(fname);

    constexpr auto header_size = static_cast<std::size_t>(objfile::header_size);
    if (fd->read(buffers.header.get(), header_size) < header_size) fatalexit("Couldn't read 3do header\n");
    // Over the name tables, whose names the converter does not need.
    std::int64_t vpos = objfile::data_area_start(objfile::F3DO_HEADER::decode(buffers.header.get()));

    BlockSizes sizes;
    RecordPass<BlockSizes> measure(*fd, vpos, buffers, sizes);
    measure.run();
    Layout layout(measure.nvertices(), measure.nfaces(), sizes);
    output->reserve(layout.total);

    BlockWriter writer(output->fd(), layout);
    RecordPass<BlockWriter> write(*fd, vpos, buffers, writer);
    write.run();
    writer.finish(write.nvertices(), write.nfaces());

    if (!output->close()) fatalexit(output_write_error);
    if (!output->publish()) fatalexit("Couldn't create 3DV.TXT\n");
    buffers.release();
}

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    (void)out;
    try {
        convert(args);
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace meshconv
