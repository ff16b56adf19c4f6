// Starts a program of the build as a user's shell would: arguments, a
// working directory, bytes piped on standard input, standard output and
// error captured (or standard output sent to a file of the caller's, such
// as /dev/full), and waits for it.
#pragma once

#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scratch.hpp"
#include "tools/objbuild.hpp"

namespace testsupport {

struct Outcome {
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out, err;
};

struct Launch {
    std::string cwd;                       // empty: the test's own
    std::string input;                     // piped on standard input
    std::string out_path;                  // empty: standard output captured
    std::function<void()> before_exec;     // runs in the child (limits, ...)
};

inline std::string read_text(const std::string& path) {
    auto bytes = objbuild::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// A started program; `wait` collects its outcome.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args, Launch how = {})
        : out_path_(how.out_path.empty() ? capture_.file("stdout") : how.out_path),
          err_path_(capture_.file("stderr")), captured_out_(how.out_path.empty()) {
        std::vector<std::string> argv_text{path};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        int keys[2];
        if (pipe(keys) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(keys[1]);
            int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(keys[0], 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
            close_range(3, ~0u, 0);
            if (how.before_exec) how.before_exec();
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(keys[0]);
        // The program may end before it has read all its input; a write into
        // the closed pipe then fails, which is no fault of the run.
        std::signal(SIGPIPE, SIG_IGN);
        if (!how.input.empty() && write(keys[1], how.input.data(), how.input.size()) < 0) {
        }
        close(keys[1]);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    Outcome wait() {
        Outcome o;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
        }
        pid_ = -1;
        if (captured_out_) o.out = read_text(out_path_);
        o.err = read_text(err_path_);
        return o;
    }

private:
    ScratchDir capture_;
    std::string out_path_, err_path_;
    bool captured_out_;
    pid_t pid_ = -1;
};

inline Outcome run_program(const std::string& path, const std::vector<std::string>& args, Launch how = {}) {
    return Program(path, args, std::move(how)).wait();
}

}  // namespace testsupport
