// The listing tool on an arbitrary file: header, name tables and the
// byte-level walk of the data area. The listing, the exit status and the
// message must be those of the plain model of the walk, and the listing
// stays within a bound set by the size of the file. The JSON listing of the
// same file must be one valid document that ends the same way and says what
// the text listing says, record for record.
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "fuzz/reference.hpp"
#include "meshlist/meshlist.hpp"
#include "tests/support/json_as_text.hpp"

namespace {

// A JSON text for 4 bytes is at most a corner of about 100 characters, and a
// name byte is at most 6 (\u0001): 64 bytes a byte is far above it.
std::uint64_t json_bound(std::size_t input_size) { return 64 * std::uint64_t{input_size} + 8192; }

void check_json(const std::string& path, std::size_t size, int status, const std::string& err, const std::string& text) {
    fuzzsupport::BoundedSink out(json_bound(size), "the JSON listing");
    fuzzsupport::BoundedSink json_err(4096, "standard error");
    int json_status = meshlist::run({"meshlist", "--json", path}, out, json_err);
    fuzzsupport::check_same("JSON exit status", std::to_string(json_status), std::to_string(status));
    fuzzsupport::check_same("JSON standard error", json_err.text, err);
    if (out.text.empty() || out.text.back() != '\n') fuzzsupport::broken("a JSON document without its line end");
    std::string as_text;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(out.text);  // strict: valid JSON and UTF-8, one value, nothing after it
        as_text = testsupport::json_as_text(doc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n%s\n", e.what(), out.text.c_str());
        fuzzsupport::broken("the JSON listing is not a listing document");
    }
    fuzzsupport::check_same("JSON listing as text", as_text, text);
    if (doc.contains("error") != (status != 0)) fuzzsupport::broken("\"error\" does not follow the exit status");
}

}  // namespace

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

    check_json(input.path(), size, status, err.text, out.text);
    return 0;
}
