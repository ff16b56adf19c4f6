// The text listing split into pieces that worker threads list, against the
// listing in one thread: the same listing, message and exit status for any
// file and pieces of any size. The first byte of the input chooses the
// piece size (a multiple of 4) and is part of the file as well.
#include <cstdint>
#include <string>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "meshlist/meshlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static fuzzsupport::InputFile input;
    input.write(data, size);
    std::size_t piece = 4 * (1 + std::size_t{data[0]} % 32);

    fuzzsupport::BoundedSink out(fuzzsupport::output_bound(size), "the listing");
    fuzzsupport::BoundedSink err(4096, "standard error");
    int status = meshlist::run_split({"meshlist", input.path()}, out, err, 0, 0);

    fuzzsupport::BoundedSink split_out(fuzzsupport::output_bound(size), "the split listing");
    fuzzsupport::BoundedSink split_err(4096, "standard error of the split listing");
    int split_status = meshlist::run_split({"meshlist", input.path()}, split_out, split_err, 3, piece);

    fuzzsupport::check_same("exit status", std::to_string(split_status), std::to_string(status));
    fuzzsupport::check_same("standard error", split_err.text, err.text);
    fuzzsupport::check_same("listing", split_out.text, out.text);
    return 0;
}
