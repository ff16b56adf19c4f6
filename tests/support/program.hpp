// Starts a program of the build as a user's shell would: arguments, a
// working directory, bytes piped on standard input, standard output and
// error captured (or standard output sent to a file of the caller's, such
// as /dev/full), and waits for it. A program that cannot be started is
// reported as such, with the reason, instead of as an exit status.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
    bool more_input = false;               // the pipe stays open for `send` until `wait`
    std::string out_path;                  // empty: standard output captured
    std::function<void()> before_exec;     // runs in the child (limits, ...)
    // Standard output into a pipe whose reader takes the first this many
    // bytes (all, when fewer come) and then closes it, as `| head -c N`
    // does; `out` holds what it took.
    std::optional<std::size_t> out_pipe_reads;
    // Standard output and standard error each on a terminal of the test's
    // own (a pseudo-terminal in raw mode: the bytes arrive as written);
    // `out` and `err` hold what came. POSIX only.
    bool on_terminals = false;
};

inline std::string read_text(const std::string& path) {
    auto bytes = objbuild::read_file(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace testsupport

// The runner itself is the platform's.
#ifdef _WIN32
#include "support/program_windows.hpp"
#else
#include "support/program_posix.hpp"
#endif
