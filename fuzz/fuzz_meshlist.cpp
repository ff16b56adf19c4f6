// The listing tool on an arbitrary file: header, name tables and the
// byte-level walk of the data area. The listing, the exit status and the
// message must be those of the plain model of the walk, and the listing
// stays within a bound set by the size of the file.
#include <cstdint>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "fuzz/reference.hpp"
#include "meshlist/meshlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    fuzzsupport::BoundedSink out(fuzzsupport::output_bound(size), "the listing");
    fuzzsupport::BoundedSink err(4096, "standard error");
    int status = meshlist::run({"meshlist", input.path()}, out, err);
    fuzzsupport::check_ending(status, err.text);

    reference::Result expected = reference::listing(reference::Bytes(data, data + size));
    fuzzsupport::check_same("exit status", std::to_string(status), std::to_string(expected.status));
    fuzzsupport::check_same("standard error", err.text, fuzzsupport::error_text(expected.status, expected.message));
    fuzzsupport::check_same("listing", out.text, expected.text);
    return 0;
}
