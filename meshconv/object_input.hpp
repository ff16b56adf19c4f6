// An object file opened for conversion: the file, its header and the start
// of its data area, with the record buffers of the converter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "meshconv/options.hpp"
#include "meshconv/record_pass.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/format.hpp"

namespace meshconv {

struct ObjectInput {
    RecordBuffers buffers;
    std::unique_ptr<objfile::BufferedFile> fd;
    objfile::F3DO_HEADER header;
    std::int64_t vpos = 0;  // the start of the data area

    // Fails with "Couldn't open 3do file".
    void open(const std::string& path);
    // Fails with "Couldn't read 3do header".
    void read_header();
    // The bytes of the data area that the header counts and the file does
    // not hold (after read_header).
    std::int64_t data_area_missing() const;

    // Runs the record pass over the file with `text`.
    template <class Text>
    void walk(Text& text) {
        RecordPass<Text> pass(*fd, vpos, buffers, text);
        pass.run();
    }
};

// Ends the tool when `output` is the object file `input` itself.
void refuse_input_as_output(const std::string& input, const std::string& output);

// Ends the tool when `output` cannot take output of `format` from `input`:
// the object file itself; a name, or a file it leads to, ending in .3do;
// a socket; for OBJ, standard output or anything but a regular file; for
// glb, standard output that is a terminal.
void refuse_unfit_output(const std::string& input, const std::string& output, Format format);

// The warning line about a data area that ends before the length its
// header gives, in the object file `source` (empty: the one on the command
// line); none when the file holds all of it.
std::optional<std::string> cut_short_warning(const ObjectInput& input, const std::string& source = {});

}  // namespace meshconv
