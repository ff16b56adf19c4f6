// The JSON listing of the real program as scripts read it: jq takes every
// document and turns it back into the text listing of the same file, on the
// bundled examples and on large generated files; Python reads the names of
// every byte value back into their bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/platform.hpp"
#include "support/program.hpp"
#include "tools/objbuild.hpp"

using testsupport::run_program;

namespace {

const std::string meshlist = MESHTOOLS_BINARY_DIR "/meshlist/meshlist";
const std::string genobj = MESHTOOLS_BINARY_DIR "/tools/genobj";
const std::string listing_text_jq = MESHTOOLS_SOURCE_DIR "/tests/meshlist/listing_text.jq";

// Standard output of a shell command line (pipes fail as a whole).
testsupport::Outcome shell(const std::string& command) {
    return run_program("/bin/bash", {"-c", "set -o pipefail; " + command});
}

std::string shell_word(const std::string& path) { return "'" + path + "'"; }

// The JSON listing, read by jq, gives the text listing byte for byte.
void expect_jq_agrees(const std::string& path) {
    auto text = run_program(meshlist, {path});
    ASSERT_EQ(text.status, 0) << text.err;
    auto via_jq = shell(shell_word(meshlist) + " --json " + shell_word(path) + " | jq -j -f " + shell_word(listing_text_jq));
    ASSERT_EQ(via_jq.status, 0) << via_jq.err;
    EXPECT_EQ(via_jq.out, text.out) << path;
}

TEST(JsonByJq, EveryBundledExample) {
    SKIP_ON_WINDOWS("the checks run jq through bash");
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MESHTOOLS_SOURCE_DIR "/examples")) {
        if (entry.path().extension() != ".3do") continue;
        ++examples;
        expect_jq_agrees(entry.path().string());
    }
    EXPECT_GE(examples, 3);
}

TEST(JsonByJq, LargeGeneratedFiles) {
    SKIP_ON_WINDOWS("the checks run jq through bash");
    testsupport::ScratchDir dir;
    for (std::vector<std::string> shape : {std::vector<std::string>{}, {"--hard"}}) {
        std::string path = dir.file("big.3do");
        shape.insert(shape.end(), {path, "2", "7"});
        ASSERT_EQ(run_program(genobj, shape).status, 0);
        expect_jq_agrees(path);
    }
}

TEST(JsonByJq, FaultGivesAClosedDocumentAndStatusThree) {
    SKIP_ON_WINDOWS("the checks run jq through bash");
    testsupport::ScratchDir dir;
    std::string path = dir.file("bad.3do");
    objbuild::ObjBuilder().vertex(0, 0, 0).record(1, {5, 0, 0}).record(14).write(path);
    auto o = shell(shell_word(meshlist) + " --json " + shell_word(path) + " | jq -c '[.records[].type, .error]'");
    EXPECT_EQ(o.status, 3);  // the listing's status, through the pipe
    EXPECT_EQ(o.out, "[1,\"Unknown type 14\"]\n");
    EXPECT_EQ(o.err, "Unknown type 14\nAbnormal program termination\n");
}

TEST(JsonByPython, NamesOfEveryByteValueReadBackIntoTheirBytes) {
    SKIP_ON_WINDOWS("the check runs Python through bash");
    testsupport::ScratchDir dir;
    std::string path = dir.file("names.3do");
    objbuild::ObjBuilder b;
    std::string expected;
    for (int first = 1; first < 256; first += 8) {
        std::string name;
        for (int code = first; code < first + 8 && code < 256; ++code) name += static_cast<char>(code);
        b.mip(name);
        for (unsigned char c : name) expected += std::to_string(c) + " ";
        expected += "\n";
    }
    b.write(path);
    auto o = shell(shell_word(meshlist) + " --json " + shell_word(path) +
                   " | python3 -c 'import json, sys\n"
                   "for name in json.load(sys.stdin)[\"mip_names\"]: print(*name.encode(\"cp437\"), end=\" \\n\")'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected);
}

TEST(JsonProgram, FullStandardOutputIsAFailure) {
    SKIP_ON_WINDOWS("/dev/full");
    testsupport::Launch how;
    how.out_path = "/dev/full";
    auto o = run_program(meshlist, {"--json", MESHTOOLS_SOURCE_DIR "/examples/track.3do"}, how);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "Couldn't write the listing\nAbnormal program termination\n");
}

TEST(JsonProgram, HelpAndVersion) {
    auto help = run_program(meshlist, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: meshlist FILE\n", 0), 0u);
    auto version = run_program(meshlist, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meshlist (meshtools) ", 0), 0u);
}

}  // namespace
