// An object file opened for conversion: the file, its header and the start
// of its data area, with the record buffers of the converter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

    // Runs the record pass over the file with `text`.
    template <class Text>
    void walk(Text& text) {
        RecordPass<Text> pass(*fd, vpos, buffers, text);
        pass.run();
    }
};

// Ends the tool when `output` is the object file `input` itself.
void refuse_input_as_output(const std::string& input, const std::string& output);

}  // namespace meshconv
