// The kit demo program run as a user's script runs it: keys piped on standard
// input, no terminal.
#include <gtest/gtest.h>


#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_scripted_backend.hpp"
#include "support/program.hpp"

namespace {

using testsupport::Outcome;

// Runs kitdemo with `args` and `keys` piped on its standard input.
Outcome run_kitdemo(const std::vector<std::string>& args, const std::string& keys) {
    testsupport::Launch how;
    how.input = keys;
    return testsupport::run_program(KITDEMO_PATH, args, how);
}

// Follows the message of each failure, and stands alone when the message is empty.
constexpr std::string_view abort_line = "Abnormal program termination\n";

}  // namespace

// Covers the whole path from piped bytes to the printed report. In the field case without options,
// the letter \x84 replaces the first blank, Delete removes the next one and Backspace takes the
// last 0, which leaves seven blanks and "10". The report prints the letter as an escape.
TEST(KitProgram, PipedKeysDriveTheKitWithoutATerminal) {
    using namespace kittest;
    struct Case { std::vector<std::string> args; std::string keys; std::string out; };
    const Case cases[] = {
        {{"box"}, "x", "key 120\n"},
        {{"box"}, "\n", "key 13\n"},
        {{"box", "Done"}, page_down, "key 337\n"},
        {{"field", "-d", "-c"}, "5\n", "text [5] key 13\n"},
        {{"field", "-d", "-c"}, right + "5" + escape, "text [ 5       100] key 27\n"},
        {{"field"}, home + "\x84" + del + end + backspace + page_down, "text [\\x84       10] key 337\n"},
        {{"field", "-D", "12.34.56"}, "99" + right + "7\r", "text [99.37.56] key 13\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run_kitdemo(c.args, c.keys);
        EXPECT_EQ(r.status, 0) << c.out;
        // The exact comparison also proves that nothing drawn on the screen gets into standard
        // output.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "") << c.out;
    }
}

// A field whose keys run out is a failure, not an end with the text so far: "12" without Enter
// gives status 3. Standard output stays empty because the report is written only after status 0.
TEST(KitProgram, FailuresEndWithTheirMessageAndStatusThree) {
    struct Case { std::vector<std::string> args; std::string keys; std::string err; };
    const Case cases[] = {
        {{"box"}, "", "End of input\n"},
        {{"field"}, "12", "End of input\n"},
        {{"box"}, std::string("\0", 1), "End of input\n"},  // a key cut off after its 0 byte
        {{"fail", "Couldn't open 3do file"}, "", "Couldn't open 3do file\n"},
        {{"fail"}, "", ""},
        {{}, "", "Usage: kitdemo box|field|fail|keys [options] [text]\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run_kitdemo(c.args, c.keys);
        EXPECT_EQ(r.status, 3) << c.err;
        EXPECT_EQ(r.err, c.err + std::string(abort_line));
        EXPECT_EQ(r.out, "") << c.err;
    }
}
