// Walks an arbitrary file the way the converter and the editor do: search,
// record words, and searches again after each word, for both accepted type
// ranges. Failures must come back as objfile::Fatal and nothing else. The
// search for one type must stop where searching again after every accepted
// word of another type stops, with the same failure.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/input_file.hpp"
#include "objfile/buffered_file.hpp"
#include "objfile/fatal.hpp"
#include "objfile/scanner.hpp"

namespace {

// The positions where `find` stops, searching on 4 bytes after each, and the
// message of the failure that ends the search, if any.
template <class Find>
std::pair<std::vector<std::int64_t>, std::string> stops(objfile::BufferedFile& file, std::int64_t start, Find find) {
    std::vector<std::int64_t> found;
    file.seek(start);
    try {
        while (find(file)) {
            found.push_back(file.tell());
            file.skip(4);
        }
    } catch (const objfile::Fatal& failure) {
        return {found, failure.message()};
    }
    return {found, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    std::int64_t start = size > 0 ? data[0] % 24 : 0;
    for (int maxtype : {4, 15}) {
        auto file = objfile::BufferedFile::open(input.path(), objfile::BufferedFile::Access::read_only);
        if (!file) std::abort();
        try {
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

    auto file = objfile::BufferedFile::open(input.path(), objfile::BufferedFile::Access::read_only);
    if (!file) std::abort();
    int type = size > 1 ? 1 + data[1] % 17 : 15;
    auto again_after_others = [type](objfile::BufferedFile& f) {
        while (objfile::findrecord(f, 255)) {
            unsigned char w[4];
            if (f.read_at(f.tell(), w, 4) != 4) std::abort();
            if (w[0] == type) return true;
            f.skip(4);
        }
        return false;
    };
    auto expected = stops(*file, start, again_after_others);
    auto got = stops(*file, start, [type](objfile::BufferedFile& f) { return objfile::find_record_of_type(f, type); });
    if (got != expected) std::abort();
    return 0;
}
