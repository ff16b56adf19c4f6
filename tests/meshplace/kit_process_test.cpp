// The kit demo program run as a user's script runs it: keys piped on standard
// input, no terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_scripted_backend.hpp"
#include "support/scratch.hpp"

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs kitdemo with `args` and `keys` piped on its standard input; its two
// outputs go to files.
Result run_kitdemo(const std::vector<std::string>& args, const std::string& keys) {
    testsupport::ScratchDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    std::vector<std::string> argv_text = {KITDEMO_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int keys_pipe[2];
    if (pipe(keys_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(keys_pipe[1]);
        dup2(keys_pipe[0], 0);
        dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(keys_pipe[0]);
    if (write(keys_pipe[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
    close(keys_pipe[1]);
    Result result;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

constexpr std::string_view abort_line = "Abnormal program termination\n";

}  // namespace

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
        Result r = run_kitdemo(c.args, c.keys);
        EXPECT_EQ(r.status, 0) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "") << c.out;
    }
}

TEST(KitProgram, FailuresEndWithTheirMessageAndStatusThree) {
    struct Case { std::vector<std::string> args; std::string keys; std::string err; };
    const Case cases[] = {
        {{"box"}, "", "End of input\n"},
        {{"field"}, "12", "End of input\n"},
        {{"box"}, std::string("\0", 1), "End of input\n"},  // a key cut off after its 0 byte
        {{"fail", "Couldn't open 3do file"}, "", "Couldn't open 3do file\n"},
        {{"fail"}, "", ""},
        {{}, "", "Usage: kitdemo box|field|fail [options] [text]\n"},
    };
    for (const auto& c : cases) {
        Result r = run_kitdemo(c.args, c.keys);
        EXPECT_EQ(r.status, 3) << c.err;
        EXPECT_EQ(r.err, c.err + std::string(abort_line));
        EXPECT_EQ(r.out, "") << c.err;
    }
}
