#include "meshconv/converter.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "meshconv/outfiles.hpp"
#include "meshconv/threedv.hpp"
#include "meshconv/vertex_lines.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "objfile/memalloc.hpp"
#include "objfile/scanner.hpp"

namespace meshconv {

namespace {

using objfile::BufferedFile;
using objfile::fatalexit;

constexpr std::size_t vertex_buffer_size = 512 * 1024;
constexpr std::size_t face_buffer_size = 256 * 1024;
constexpr std::size_t colour_buffer_size = 256 * 1024;
constexpr std::size_t output_buffer_size = 64 * 1024;

const std::string output_write_error = "Couldn't write 3DV.TXT\n";

// One block of the 3DV file, gathered in a private scratch file during the
// pass. `label` names it in messages ("3DV.V", "3DV.F", "3DV.C").
class ScratchBlock {
public:
    ScratchBlock(const std::string& dir, const std::string& label, std::string_view opener, std::size_t buffer)
        : label_(label), file_(create(dir, label)), sink_(file_->fd()),
          text_(sink_, "Couldn't write " + label + "\n", buffer) {
        text_.put(opener);
    }

    objfile::OutBuffer& text() { return text_; }

    // Closes the block and writes out what is still buffered.
    void finish() {
        text_.put(block_closer);
        text_.flush();
    }

    // Appends the whole block to the output after what `out` holds.
    void append_to(objfile::OutBuffer& out, int out_fd) {
        out.flush();
        switch (append_file(out_fd, file_->fd(), static_cast<std::int64_t>(text_.bytes_written()))) {
        case CopyResult::done: return;
        case CopyResult::read_failed: fatalexit("Couldn't reopen " + label_ + "\n");
        case CopyResult::write_failed: fatalexit(output_write_error);
        }
    }

private:
    static std::unique_ptr<ScratchFile> create(const std::string& dir, const std::string& label) {
        auto file = ScratchFile::create(dir);
        if (!file) fatalexit("Couldn't create " + label + "\n");
        return file;
    }

    std::string label_;
    std::unique_ptr<ScratchFile> file_;
    objfile::FdSink sink_;
    objfile::OutBuffer text_;
};

// The record buffers of the tool, from the allocation helper.
struct RecordBuffers {
    objfile::Block header = objfile::memalloc(objfile::header_size, "3do header buffer");
    objfile::Block t01 = objfile::memalloc(objfile::T01_HEADER::size, "T01 header buffer");
    objfile::Block t02 = objfile::memalloc(objfile::T02_HEADER::size, "T02 header buffer");

    void release() {
        objfile::memfree(header);
        objfile::memfree(t01);
        objfile::memfree(t02);
    }
};

// The pass over the record stream, from the first record word of type 1
// to 4 to the end of the file.
class Pass {
public:
    Pass(BufferedFile& fd, std::int64_t vpos, RecordBuffers& buffers, ScratchBlock& vertices, ScratchBlock& faces,
         ScratchBlock& colours)
        : fd_(fd), vpos_(vpos), buffers_(buffers), vertices_(vertices.text()), faces_(faces.text()),
          colours_(colours.text()) {
        for (int c = 0; c < 256; ++c) colour_lines_[static_cast<std::size_t>(c)] = colour_line(colour_of(c));
    }

    void walk() {
        while (!fd_.at_eof()) {
            objfile::RecordWord word = objfile::readrecword(fd_);
            // Anything else is passed over; the next 4 bytes are read as a record word.
            if (word.is_record_word()) read_record(word.otype);
        }
    }

    std::int64_t nvertices() const { return corners_.next(); }
    std::int64_t nfaces() const { return nfaces_; }

private:
    void read_record(int otype) {
        switch (otype) {
        case 1: return convert_face(buffers_.t01.get(), objfile::T01_HEADER::size, "Couldn't read T01 header\n");
        case 2: return convert_face(buffers_.t02.get(), objfile::T02_HEADER::size, "Couldn't read T02 header\n");
        case 11: return skip_values("Couldn't skip type 0x0B bytes\n");
        case 16:
            if (!fd_.skip(4)) fatalexit("Couldn't skip 4 bytes\n");
            return skip_values("Couldn't skip type 0x10 bytes\n");
        default: break;
        }
        std::optional<int> partbytes = objfile::fixed_body_size(otype);
        if (!partbytes) fatalexit("Unknown type " + std::to_string(otype) + "\n");
        std::array<unsigned char, 32> pbbuf;
        auto n = static_cast<std::size_t>(*partbytes);
        if (fd_.read(pbbuf.data(), n) < n) fatalexit("Couldn't read partbytes\n");
    }

    std::int32_t read_value(const char* message) {
        unsigned char b[4];
        if (fd_.read(b, 4) < 4) fatalexit(message);
        return objfile::get_le32(b);
    }

    // A value count, then that many values, read over. A negative count
    // would move the scan backwards: it counts as a failed skip.
    void skip_values(const char* skip_failure) {
        std::int32_t lw = read_value("Couldn't read value count\n");
        if (lw < 0 || !fd_.skip(4 * std::int64_t{lw})) fatalexit(skip_failure);
    }

    void convert_face(unsigned char* header, int header_size, const char* header_failure) {
        ++nfaces_;
        auto n = static_cast<std::size_t>(header_size);
        if (fd_.read(header, n) < n) fatalexit(header_failure);
        std::int32_t colour, vertices;
        if (header_size == objfile::T01_HEADER::size) {
            auto h = objfile::T01_HEADER::decode(header);
            colour = h.colour;
            vertices = h.vertices;
        } else {
            auto h = objfile::T02_HEADER::decode(header);
            colour = h.colour;
            vertices = h.vertices;
        }
        colours_.put(colour_lines_[static_cast<std::uint8_t>(colour)]);

        put_face_count(faces_, std::int64_t{vertices} + 1);
        // The vertex offsets are read a batch at a time; a batch cut short by
        // the end of the file is converted up to its last whole offset.
        std::int64_t remaining = std::int64_t{vertices} + 1;
        while (remaining > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, offset_batch));
            std::array<unsigned char, 4 * offset_batch> batch;
            std::size_t got = fd_.read(batch.data(), 4 * want) / 4;
            for (std::size_t k = 0; k < got; ++k) convert_corner(objfile::get_le32(batch.data() + 4 * k));
            if (got < want) fatalexit("Couldn't get vertex offset\n");
            remaining -= static_cast<std::int64_t>(want);
        }
        put_face_end(faces_);
    }

    void convert_corner(std::int32_t lw) {
        corners_.put_next(faces_);
        std::int64_t position = vpos_ + lw;
        std::string_view line = lines_.find(position);
        if (line.empty()) {
            if (position < 0) fatalexit("Couldn't seek to vertex\n");
            unsigned char entry[objfile::vertex_entry_size];
            if (fd_.read_at(position, entry, sizeof entry) < sizeof entry) fatalexit("Couldn't read vertex\n");
            line = lines_.store(position, objfile::VertexEntry::decode(entry));
        }
        vertices_.put(line);
    }

    static constexpr std::int64_t offset_batch = 64;

    BufferedFile& fd_;
    std::int64_t vpos_;
    RecordBuffers& buffers_;
    objfile::OutBuffer& vertices_;
    objfile::OutBuffer& faces_;
    objfile::OutBuffer& colours_;
    std::array<std::string, 256> colour_lines_;
    VertexLines lines_;
    CornerNumbers corners_;
    std::int64_t nfaces_ = 0;
};

void convert(const std::vector<std::string>& args) {
    RecordBuffers buffers;
    if (args.size() != 2) fatalexit("meshconv objefile.3do\n");
    const std::string& object_path = args[1];
    auto fd = BufferedFile::open(object_path, BufferedFile::Access::read_only);
    if (!fd) fatalexit("Couldn't open 3do file\n");

    std::string fname = output_name(object_path);
    if (same_file(object_path, fname)) fatalexit("Output file " + fname + " is the 3do file itself\n");
    auto output = PendingFile::create(fname);
    if (!output) fatalexit("Couldn't create 3DV.TXT\n");
    objfile::FdSink output_sink(output->fd());
    objfile::OutBuffer out(output_sink, output_write_error, output_buffer_size);

    std::string dir = directory_part(fname);
    ScratchBlock vertices(dir, "3DV.V", vertex_opener, vertex_buffer_size);
    ScratchBlock faces(dir, "3DV.F", faces_opener, face_buffer_size);
    ScratchBlock colours(dir, "3DV.C", colours_opener, colour_buffer_size);

    constexpr auto header_size = static_cast<std::size_t>(objfile::header_size);
    if (fd->read(buffers.header.get(), header_size) < header_size)
        fatalexit("Couldn't read 3do header\n");
    // Over the name tables, whose names the converter does not need.
    std::int64_t vpos = objfile::data_area_start(objfile::F3DO_HEADER::decode(buffers.header.get()));
    if (!fd->seek(vpos)) fatalexit("Couldn't save begin of vertex table\n");

    Pass pass(*fd, vpos, buffers, vertices, faces, colours);
    if (objfile::findrecord(*fd, 4)) pass.walk();

    vertices.finish();
    faces.finish();
    colours.finish();
    put_shell_line(out, pass.nvertices(), pass.nfaces());
    vertices.append_to(out, output->fd());
    faces.append_to(out, output->fd());
    colours.append_to(out, output->fd());
    out.put(block_closer);
    out.flush();
    buffers.release();
    if (!output->close()) fatalexit(output_write_error);
    if (!output->publish()) fatalexit("Couldn't create 3DV.TXT\n");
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
