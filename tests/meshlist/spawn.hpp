// Starts a program of the build and waits for it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/objbuild.hpp"

namespace listingtest {

struct Outcome {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out, err;
};

inline std::string read_text(const std::string& path) {
    auto bytes = objbuild::read_file(path);
    return {bytes.begin(), bytes.end()};
}

// Runs `program` with `args`, standard output to `out_path` and standard
// error to `err_path`; the texts are read back unless `out_path` is a device.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& out_path, const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (out_path.rfind("/dev/", 0) != 0) o.out = read_text(out_path);
    o.err = read_text(err_path);
    return o;
}

}  // namespace listingtest
