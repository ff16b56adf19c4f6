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
    Pass(BufferedFile& fd, std::int64_t vpos, RecordBuffers& buffers, objfile::OutBuffer& vertices,
         objfile::OutBuffer& faces, objfile::OutBuffer& colours)
        : fd_(fd), vpos_(vpos), buffers_(buffers), vertices_(vertices), faces_(faces), colours_(colours) {
        for (int c = 0; c < 256; ++c) colour_lines_[static_cast<std::size_t>(c)] = colour_line(colour_of(c));
    }

    void walk() {
        while (!fd_.at_eof()) {
            objfile::RecordWord word = read_record_word();
            // Anything else is passed over; the next 4 bytes are read as a record word.
            if (word.is_record_word()) read_record(word.otype);
        }
    }

    std::int64_t nvertices() const { return corners_.next(); }
    std::int64_t nfaces() const { return nfaces_; }

private:
    // The record word at the position, in one read where the whole word is
    // there; at the end of the file the scanner's three reads tell which
    // part is missing.
    objfile::RecordWord read_record_word() {
        unsigned char b[objfile::record_word_size];
        if (fd_.read_at(fd_.tell(), b, sizeof b) < sizeof b) return objfile::readrecword(fd_);
        fd_.skip(sizeof b);
        return {b[0], static_cast<std::int16_t>(b[1] | b[2] << 8), b[3]};
    }

    void read_record(int otype) {
        switch (otype) {
        case 1: return convert_t01();
        case 2: return convert_t02();
        case 11: return skip_values("Couldn't skip type 0x0B bytes\n");
        case 16:
            if (!fd_.skip(4)) fatalexit("Couldn't skip 4 bytes\n");
            return skip_values("Couldn't skip type 0x10 bytes\n");
        default: break;
        }
        std::optional<int> partbytes = objfile::fixed_body_size(otype);
        if (!partbytes) fatalexit("Unknown type " + std::to_string(otype) + "\n");
        std::array<unsigned char, 32> pbbuf;  // no fixed body is larger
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

    void read_header(unsigned char* header, std::size_t size, const char* failure) {
        if (fd_.read(header, size) < size) fatalexit(failure);
    }

    void convert_t01() {
        ++nfaces_;
        read_header(buffers_.t01.get(), objfile::T01_HEADER::size, "Couldn't read T01 header\n");
        auto h = objfile::T01_HEADER::decode(buffers_.t01.get());
        convert_face(h.colour, h.vertices);
    }

    void convert_t02() {
        ++nfaces_;
        read_header(buffers_.t02.get(), objfile::T02_HEADER::size, "Couldn't read T02 header\n");
        auto h = objfile::T02_HEADER::decode(buffers_.t02.get());
        convert_face(h.colour, h.vertices);
    }

    // The colour line, the face line and a vertex line per corner of the
    // face whose header was just read.
    void convert_face(std::int32_t colour, std::int32_t vertices) {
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
        if (lines_.put(vertices_, position)) return;
        if (position < 0) fatalexit("Couldn't seek to vertex\n");
        unsigned char entry[objfile::vertex_entry_size];
        if (fd_.read_at(position, entry, sizeof entry) < sizeof entry) fatalexit("Couldn't read vertex\n");
        lines_.store(position, objfile::VertexEntry::decode(entry));
        lines_.put(vertices_, position);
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

// The 3DV file under construction: the output file, which appears under
// its name only when complete, and its three blocks, gathered during the
// pass in scratch files beside it. They are made in this order, each
// failure with its own message.
class ThreeDvFile {
public:
    explicit ThreeDvFile(const std::string& fname)
        : file_(create(fname)), sink_(file_->fd()), text_(sink_, output_write_error, output_buffer_size),
          vertices(directory_part(fname), "3DV.V", vertex_opener, vertex_buffer_size),
          faces(directory_part(fname), "3DV.F", faces_opener, face_buffer_size),
          colours(directory_part(fname), "3DV.C", colours_opener, colour_buffer_size) {}

    // The shell line, the three blocks, the closing line; then the file
    // takes its name.
    void complete(std::int64_t nvertices, std::int64_t nfaces) {
        vertices.finish();
        faces.finish();
        colours.finish();
        put_shell_line(text_, nvertices, nfaces);
        vertices.append_to(text_, file_->fd());
        faces.append_to(text_, file_->fd());
        colours.append_to(text_, file_->fd());
        text_.put(block_closer);
        text_.flush();
        if (!file_->close()) fatalexit(output_write_error);
        if (!file_->publish()) fatalexit("Couldn't create 3DV.TXT\n");
    }

private:
    static std::unique_ptr<PendingFile> create(const std::string& fname) {
        auto file = PendingFile::create(fname);
        if (!file) fatalexit("Couldn't create 3DV.TXT\n");
        return file;
    }

    std::unique_ptr<PendingFile> file_;
    objfile::FdSink sink_;
    objfile::OutBuffer text_;

public:
    // Declared after the output file, so made after it.
    ScratchBlock vertices, faces, colours;
};

void convert(const std::vector<std::string>& args) {
    RecordBuffers buffers;
    if (args.size() != 2) fatalexit("meshconv objefile.3do\n");
    const std::string& object_path = args[1];
    auto fd = BufferedFile::open(object_path, BufferedFile::Access::read_only);
    if (!fd) fatalexit("Couldn't open 3do file\n");

    std::string fname = output_name(object_path);
    if (same_file(object_path, fname)) fatalexit("Output file " + fname + " is the 3do file itself\n");
    ThreeDvFile output(fname);

    constexpr auto header_size = static_cast<std::size_t>(objfile::header_size);
    if (fd->read(buffers.header.get(), header_size) < header_size) fatalexit("Couldn't read 3do header\n");
    // Over the name tables, whose names the converter does not need.
    std::int64_t vpos = objfile::data_area_start(objfile::F3DO_HEADER::decode(buffers.header.get()));
    if (!fd->seek(vpos)) fatalexit("Couldn't save begin of vertex table\n");

    Pass pass(*fd, vpos, buffers, output.vertices.text(), output.faces.text(), output.colours.text());
    if (objfile::findrecord(*fd, 4)) pass.walk();
    output.complete(pass.nvertices(), pass.nfaces());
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
