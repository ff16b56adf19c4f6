#include "meshconv/converter.hpp"

#include <memory>

#include "meshconv/blocks.hpp"
#include "meshconv/glb_export.hpp"
#include "meshconv/obj_export.hpp"
#include "meshconv/object_input.hpp"
#include "meshconv/options.hpp"
#include "meshconv/outfiles.hpp"
#include "objfile/fatal.hpp"
#include "objfile/version.hpp"

namespace meshconv {

namespace {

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
void convert_3dv(const Options& options) {
    ObjectInput input;
    input.open(options.input);
    refuse_input_as_output(options.input, options.output);
    auto output = create_output(options.output);
    input.read_header();

    BlockSizes sizes;
    RecordPass<BlockSizes> measure(*input.fd, input.vpos, input.buffers, sizes);
    measure.run();
    Layout layout(measure.nvertices(), measure.nfaces(), sizes);
    output->reserve(layout.total);

    BlockWriter writer(output->fd(), layout);
    RecordPass<BlockWriter> write(*input.fd, input.vpos, input.buffers, writer);
    write.run();
    writer.finish(write.nvertices(), write.nfaces());

    if (!output->close()) fatalexit(output_write_error);
    if (!output->publish()) fatalexit("Couldn't create 3DV.TXT\n");
    input.buffers.release();
}

void print(objfile::Sink& out, const std::string& text) {
    if (!out.write(text.data(), text.size())) fatalexit("Couldn't write standard output\n");
}

void convert(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    Options options = parse_options(args);
    switch (options.action) {
    case Options::Action::help: return print(out, help_text);
    case Options::Action::version:
        return print(out, std::string("meshconv (meshtools) ") + objfile::meshtools_version + "\n");
    case Options::Action::convert: break;
    }
    switch (options.format) {
    case Format::threedv: return convert_3dv(options);
    case Format::obj: return export_obj(options, err);
    case Format::glb: return export_glb(options, err);
    }
}

}  // namespace

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    try {
        convert(args, out, err);
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace meshconv
