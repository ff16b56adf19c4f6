// Walks an arbitrary file the way the converter and the editor do: search,
// record words, and searches again after each word, for both accepted type
// ranges. Failures must come back as objfile::Fatal and nothing else.
#include <cstdint>

#include "fuzz/input_file.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/scanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    for (int maxtype : {4, 15}) {
        auto file = objfile::BufferedFile::open(input.path(), objfile::BufferedFile::Access::read_only);
        if (!file) std::abort();
        try {
            std::int64_t start = size > 0 ? data[0] % 24 : 0;
            file->seek(start);
            if (!objfile::findrecord(*file, maxtype)) continue;
            while (!file->at_eof()) {
                std::int64_t before = file->tell();
                objfile::RecordWord w = objfile::readrecword(*file);
                if (file->tell() != before + 4) std::abort();
                if (w.is_record_word() && w.otype == 15) file->skip(objfile::placement_size);
                else if (!objfile::findrecord(*file, maxtype)) break;
            }
        } catch (const objfile::Fatal&) {
        }
    }
    return 0;
}
