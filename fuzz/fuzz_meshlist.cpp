// The listing tool on an arbitrary file: header, name tables and the
// byte-level walk of the data area, with the listing kept in a bounded sink.
#include <cstdint>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "meshlist/meshlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    input.write(data, size);
    fuzzsupport::BoundedSink out(fuzzsupport::output_bound(size), "the listing");
    fuzzsupport::BoundedSink err(4096, "standard error");
    int status = meshlist::run({"meshlist", input.path()}, out, err);
    fuzzsupport::check_ending(status, err.text);
    if (!out.text.empty() && out.text.front() != '\n')
        fuzzsupport::broken("the listing does not begin with a line end");
    return 0;
}
