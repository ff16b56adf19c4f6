#include "meshconv/converter.hpp"

#include <algorithm>
#include <memory>
#include <thread>

#include "meshconv/blocks.hpp"
#include "meshconv/export_files.hpp"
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
    auto file = create_pending(fname);
    if (!file) fatalexit("Couldn't create 3DV.TXT\n");
    return file;
}

// Parts of input between two stopping points of the measuring pass.
constexpr std::int64_t default_stride = 1024 * 1024;
// Three writers: beyond that their buffers and tables of vertex lines cost
// more memory than the writing leaves to gain.
constexpr unsigned max_threads = 3;

// Writes part after part of the 3DV file with one writer of its own.
class PartWriter {
public:
    PartWriter(const ObjectInput& input, int fd, const VertexTableLines& table)
        : input_(input), writer_(fd, table) {}
    ~PartWriter() { buffers_.release(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    bool run(const Layout::Part& part) {
        writer_.start(part);
        RecordPass<BlockWriter> pass(*input_.fd, input_.vpos, buffers_, writer_);
        pass.walk(part.from, part.to);
        writer_.finish(part, pass.nvertices(), pass.nfaces());
        return true;
    }

private:
    const ObjectInput& input_;
    RecordBuffers buffers_;
    BlockWriter writer_;
};

// Writes the parts of `layout` between the stopping points of `sizes` in
// their regions of `fd`, with the lines of the vertex table that `sizes`
// kept; a failure is that of the first part in the file that fails.
void write_parts(const ObjectInput& input, int fd, const Layout& layout, const BlockSizes& sizes, unsigned threads) {
    std::vector<StoppingPoint> stops = sizes.stops(input.fd->size(), layout.nvertices, layout.nfaces);
    std::size_t parts = stops.empty() ? 0 : stops.size() - 1;
    write_in_parts(
        parts, threads, input.fd->is_mapped(),
        [&] { return std::make_unique<PartWriter>(input, fd, sizes.table_lines()); },
        [&](std::size_t k) { return layout.part(stops[k], stops[k + 1]); });
}

// The record stream is walked with the same code to measure and to write.
// The first walk meets every failure and measures the text; it gives the
// place of every block in the file, and of the text of every part between
// its stopping points, so that the parts are then written straight into
// their places, side by side, and every byte of the 3DV file is written once.
void convert_3dv(const Options& options, std::optional<WriteSplit> split, objfile::Sink& err) {
    ObjectInput input;
    input.open(options.input);
    refuse_unfit_output(options.input, options.output, Format::threedv);
    auto output = create_output(options.output);
    input.read_header();
    if (!split) split = write_split(input.fd->size());

    BlockSizes sizes(split->stride);
    RecordPass<BlockSizes> measure(*input.fd, input.vpos, input.buffers, sizes);
    measure.run();
    // The writers use none of the blocks the measuring walk cached (they
    // read a mapped file through its mapping, another one from its start
    // again): the blocks' memory goes to the writers' buffers.
    input.fd->drop_cached_blocks();
    Layout layout(measure.nvertices(), measure.nfaces(), sizes);
    output->reserve(layout.total);

    write_parts(input, output->fd(), layout, sizes, split->threads);
    write_frame(output->fd(), layout);

    if (!output->close()) fatalexit(output_write_error);
    if (!output->publish()) fatalexit(output->copies_into_stream() ? output_write_error : "Couldn't create 3DV.TXT\n");
    input.buffers.release();
    warn(err, cut_short_warning(input));
}

void print(objfile::Sink& out, const std::string& text) {
    if (!out.write(text.data(), text.size())) objfile::write_failed(out, "Couldn't write standard output\n");
}

void convert(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err,
             std::optional<WriteSplit> split) {
    Options options = parse_options(args);
    switch (options.action) {
    case Options::Action::help: return print(out, help_text);
    case Options::Action::version:
        return print(out, std::string("meshconv (meshtools) ") + objfile::meshtools_version + "\n");
    case Options::Action::convert: break;
    }
    switch (options.format) {
    case Format::threedv: return convert_3dv(options, split, err);
    case Format::obj: return export_obj(options, split, err);
    case Format::glb: return export_glb(options, split, err);
    }
}

int run_split(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err,
              std::optional<WriteSplit> split) {
    try {
        convert(args, out, err, split);
        return objfile::exit_success;
    } catch (const objfile::Fatal& failure) {
        return objfile::abnormal_end(failure, err);
    }
}

}  // namespace

WriteSplit write_split(std::int64_t length) {
    unsigned processors = std::thread::hardware_concurrency();
    if (processors < 2 || length < 2 * default_stride) return {1, default_stride};
    return {std::min(max_threads, processors), default_stride};
}

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err) {
    return run_split(args, out, err, std::nullopt);
}

int run(const std::vector<std::string>& args, objfile::Sink& out, objfile::Sink& err, const WriteSplit& split) {
    return run_split(args, out, err, split);
}

}  // namespace meshconv
