// The pass over the record stream, from the first record word of type 1 to
// 4 to the end of the file. It reads the records and meets every failure of
// the conversion, with its message, in the order of the file. What becomes
// of the text is the business of `Text`: the converter walks the file once
// with text that is only measured (`BlockSizes`) and once more with text
// that is written (`BlockWriter`), so both walks must be this same code.
//
// `Text` provides
//   vertex_table(fd, start, end) told once, before the first record, that the
//                                vertex table lies from `start` to the first
//                                record word at `end` (it may read `fd` there,
//                                by positional reads only)
// and, for each face in the order of the file:
//   face(colour, corners)        its colour line and the corner count of its face line
//   corner()                     the corner number of the next corner
//   vertex_line_at(position)     the vertex line of the entry at `position` when
//                                it is at hand without reading; false otherwise
//   vertex_line(position, entry) the vertex line of `entry`, read at `position`
//   face_end()                   the end of its face line
// and it may provide
//   record_at(position, nvertices, nfaces)
//                                told where each record word is read, with the
//                                corners and faces converted before it
//   textured_face(reference)     told before face() of a textured polygon
//   placement(offset, segment)   a type 15 record: the data offset of its record
//                                word and its body
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "meshconv/stream_reader.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/format.hpp"
#include "objfile/memalloc.hpp"
#include "objfile/scanner.hpp"

namespace meshconv {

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

template <class Text>
class RecordPass {
public:
    // `vpos` is the start of the data area, where vertex offsets count from.
    RecordPass(objfile::BufferedFile& fd, std::int64_t vpos, RecordBuffers& buffers, Text& text)
        : fd_(fd), vpos_(vpos), buffers_(buffers), text_(text) {}

    // Searches from the start of the data area for the first record and
    // walks on from there to the end of the file.
    void run() {
        if (!fd_.seek(vpos_)) objfile::fatalexit("Couldn't save begin of vertex table\n");
        if (!objfile::findrecord(fd_, 4)) return;
        text_.vertex_table(fd_, vpos_, fd_.tell());
        walk(fd_.tell(), fd_.size());
    }

    // Walks from `from`, a place where the whole walk read a record word,
    // to `to`, the next such place it stopped at, or the end of the file;
    // the counts are those of this part. Another thread may walk another
    // part of a mapped file at the same time (each with its own buffers).
    void walk(std::int64_t from, std::int64_t to) {
        StreamReader in(fd_, from);
        std::int64_t next_release = next_release_after(from);
        while (!in.at_eof() && in.tell() < to) {
            if (in.tell() >= next_release) {
                fd_.release_mapped_pages();
                next_release = next_release_after(in.tell());
            }
            if constexpr (requires { text_.record_at(from, nvertices_, nfaces_); })
                text_.record_at(in.tell(), nvertices_, nfaces_);
            objfile::RecordWord word = read_record_word(in);
            // Anything else is passed over; the next 4 bytes are read as a record word.
            if (word.is_record_word()) read_record(in, word.otype);
        }
    }

    std::int64_t nvertices() const { return nvertices_; }
    std::int64_t nfaces() const { return nfaces_; }

private:
    // The record word at the position, in one read where the whole word is
    // there; at the end of the file the scanner's three reads tell which
    // part is missing.
    static objfile::RecordWord read_record_word(StreamReader& in) {
        unsigned char spare[objfile::record_word_size];
        auto b = in.read(sizeof spare, spare);
        if (b.size() < sizeof spare) {
            in.skip(-static_cast<std::int64_t>(b.size()));  // back to the word's start
            return in.use_file([](objfile::BufferedFile& fd) { return objfile::readrecword(fd); });
        }
        return {b[0], static_cast<std::int16_t>(b[1] | b[2] << 8), b[3]};
    }

    void read_record(StreamReader& in, int otype) {
        [[maybe_unused]] std::int64_t record_start = in.tell() - objfile::record_word_size;
        switch (otype) {
        case 1: return convert_t01(in);
        case 2: return convert_t02(in);
        case 11: return skip_values(in, "Couldn't skip type 0x0B bytes\n");
        case 16:
            if (!in.skip(4)) objfile::fatalexit("Couldn't skip 4 bytes\n");
            return skip_values(in, "Couldn't skip type 0x10 bytes\n");
        default: break;
        }
        std::optional<int> partbytes = objfile::fixed_body_size(otype);
        if (!partbytes) objfile::fatalexit("Unknown type " + std::to_string(otype) + "\n");
        std::array<unsigned char, 32> pbbuf;  // no fixed body is larger
        auto n = static_cast<std::size_t>(*partbytes);
        auto body = in.read(n, pbbuf.data());
        if (body.size() < n) objfile::fatalexit("Couldn't read partbytes\n");
        if constexpr (requires { text_.placement(record_start, objfile::T0F_SEGMENT{}); }) {
            if (otype == 15) text_.placement(record_start - vpos_, objfile::T0F_SEGMENT::decode(body.data()));
        }
    }

    // A value count, then that many values, read over. A negative count
    // would move the scan backwards: it counts as a failed skip.
    static void skip_values(StreamReader& in, const char* skip_failure) {
        unsigned char spare[4];
        auto b = in.read(sizeof spare, spare);
        if (b.size() < sizeof spare) objfile::fatalexit("Couldn't read value count\n");
        std::int32_t lw = objfile::get_le32(b.data());
        if (lw < 0 || !in.skip(4 * std::int64_t{lw})) objfile::fatalexit(skip_failure);
    }

    template <std::size_t size>
    static void read_header(StreamReader& in, unsigned char* header, const char* failure) {
        unsigned char spare[size];
        auto b = in.read(size, spare);
        if (b.size() < size) objfile::fatalexit(failure);
        std::memcpy(header, b.data(), size);
    }

    void convert_t01(StreamReader& in) {
        ++nfaces_;
        read_header<objfile::T01_HEADER::size>(in, buffers_.t01.get(), "Couldn't read T01 header\n");
        auto h = objfile::T01_HEADER::decode(buffers_.t01.get());
        convert_face(in, h.colour, h.vertices);
    }

    void convert_t02(StreamReader& in) {
        ++nfaces_;
        read_header<objfile::T02_HEADER::size>(in, buffers_.t02.get(), "Couldn't read T02 header\n");
        auto h = objfile::T02_HEADER::decode(buffers_.t02.get());
        if constexpr (requires { text_.textured_face(h.reference); }) text_.textured_face(h.reference);
        convert_face(in, h.colour, h.vertices);
    }

    // The colour line, the face line and a vertex line per corner of the
    // face whose header was just read.
    void convert_face(StreamReader& in, std::int32_t colour, std::int32_t vertices) {
        std::int64_t corners = std::int64_t{vertices} + 1;
        text_.face(colour, corners);
        // The vertex offsets are taken a batch at a time; a batch cut short
        // by the end of the file is converted up to its last whole offset.
        std::int64_t remaining = corners;
        while (remaining > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining, offset_batch));
            std::array<std::int32_t, offset_batch> offsets;
            std::size_t got = read_offsets(in, offsets.data(), want);
            nvertices_ += static_cast<std::int64_t>(got);
            for (std::size_t k = 0; k < got; ++k) convert_corner(in, offsets[k]);
            if (got < want) objfile::fatalexit("Couldn't get vertex offset\n");
            remaining -= static_cast<std::int64_t>(want);
        }
        text_.face_end();
    }

    // Up to `n` vertex offsets into `offsets`; gives how many whole ones
    // there were. (Looking up their vertex entries uses the file, so they
    // are decoded first.)
    static std::size_t read_offsets(StreamReader& in, std::int32_t* offsets, std::size_t n) {
        std::array<unsigned char, 4 * offset_batch> spare;
        auto bytes = in.read(4 * n, spare.data());
        std::size_t got = bytes.size() / 4;
        for (std::size_t k = 0; k < got; ++k) offsets[k] = objfile::get_le32(bytes.data() + 4 * k);
        return got;
    }

    void convert_corner(StreamReader& in, std::int32_t lw) {
        text_.corner();
        std::int64_t position = vpos_ + lw;
        if (text_.vertex_line_at(position)) return;
        if (position < 0) objfile::fatalexit("Couldn't seek to vertex\n");
        unsigned char spare[objfile::vertex_entry_size];
        auto entry = in.bytes_at(position, sizeof spare, spare);
        if (entry.size() < sizeof spare) objfile::fatalexit("Couldn't read vertex\n");
        text_.vertex_line(position, objfile::VertexEntry::decode(entry.data()));
    }

    static constexpr std::int64_t offset_batch = 64;
    // The pages of a mapped file that a walk has read are given back to the
    // system this often, so that they do not pile up in the tool's memory;
    // the few it reads again (the vertex table) come back at once.
    // (at every multiple of it, so that walks of shorter parts release too).
    static constexpr std::int64_t release_interval = 256 * 1024;
    static std::int64_t next_release_after(std::int64_t position) {
        return (position / release_interval + 1) * release_interval;
    }

    objfile::BufferedFile& fd_;
    std::int64_t vpos_;
    RecordBuffers& buffers_;
    Text& text_;
    std::int64_t nvertices_ = 0;
    std::int64_t nfaces_ = 0;
};

}  // namespace meshconv
