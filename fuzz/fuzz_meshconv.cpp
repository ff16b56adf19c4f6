// The converter on an arbitrary file: the search, the pass over every record
// type, the corner lookups and the merge of the 3DV file. The exit status,
// the message and the 3DV text must be those of the plain model of the
// pass. A complete run leaves exactly the 3DV file beside the object file,
// with the line count that its shell line promises and a size within the
// output bound; a failed run leaves nothing. The same file written in parts
// of a few bytes of input by three threads gives the same ending and text.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/checks.hpp"
#include "fuzz/input_file.hpp"
#include "fuzz/reference.hpp"
#include "meshconv/converter.hpp"

namespace {

void check_3dv(const std::vector<std::uint8_t>& text, std::size_t input_size) {
    if (text.size() > fuzzsupport::output_bound(input_size)) fuzzsupport::broken("the 3DV file exceeds its bound");
    std::string s(text.begin(), text.end());
    std::int64_t v = -1, f = -1;
    if (std::sscanf(s.c_str(), "shell {; Vertices = %" SCNd64 ", Faces = %" SCNd64 "\n", &v, &f) != 2)
        fuzzsupport::broken("no shell line");
    std::int64_t lines = 0;
    for (char c : s) lines += c == '\n';
    if (v < 0 || f < 0 || lines != 8 + v + 2 * f) fuzzsupport::broken("the line count disagrees with the shell line");
    if (s.size() < 4 || s.compare(s.size() - 4, 4, "}\n}\n") != 0) fuzzsupport::broken("the shell block is not closed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzsupport::InputFile input;
    static const std::string output = input.dir() + "/input.3DV";
    input.write(data, size);
    fuzzsupport::BoundedSink out(0, "standard output");
    fuzzsupport::BoundedSink err(4096, "standard error");
    int status = meshconv::run({"meshconv", input.path()}, out, err);
    // A complete conversion of a file cut short says so, and nothing else.
    std::string message = err.text;
    if (status == 0) {
        fuzzsupport::check_same("warning", err.text, reference::cut_short_warning(reference::Bytes(data, data + size)));
        message.clear();
    }
    fuzzsupport::check_ending(status, message);
    // No file of the conversion may fail to be written or read back here.
    for (const char* what : {"Couldn't write", "Couldn't create", "Couldn't reopen"})
        if (err.text.find(what) != std::string::npos) fuzzsupport::broken(err.text);

    reference::Result expected = reference::conversion(reference::Bytes(data, data + size));
    fuzzsupport::check_same("exit status", std::to_string(status), std::to_string(expected.status));
    fuzzsupport::check_same("standard error", message, fuzzsupport::error_text(expected.status, expected.message));

    auto names = fuzzsupport::directory_names(input.dir());
    if (status == 0) {
        if (names != std::set<std::string>{"input.3do", "input.3DV"}) fuzzsupport::broken("files left beside the 3DV file");
        auto text = fuzzsupport::read_whole(output);
        check_3dv(text, size);
        fuzzsupport::check_same("3DV file", std::string(text.begin(), text.end()), expected.text);
        std::remove(output.c_str());
    } else if (names != std::set<std::string>{"input.3do"}) {
        fuzzsupport::broken("a failed conversion left files behind");
    }

    fuzzsupport::BoundedSink split_err(4096, "standard error");
    int split_status = meshconv::run({"meshconv", input.path()}, out, split_err, {3, 24});
    fuzzsupport::check_same("exit status in parts", std::to_string(split_status), std::to_string(status));
    fuzzsupport::check_same("standard error in parts", split_err.text, err.text);
    if (split_status == 0) {
        auto text = fuzzsupport::read_whole(output);
        fuzzsupport::check_same("3DV file in parts", std::string(text.begin(), text.end()), expected.text);
        std::remove(output.c_str());
    } else if (fuzzsupport::directory_names(input.dir()) != std::set<std::string>{"input.3do"}) {
        fuzzsupport::broken("a failed conversion in parts left files behind");
    }
    return 0;
}
