// The three programs of the build, started as a user would start them: in a
// working directory, with standard input from a file and standard output
// and error captured, and, for the permission cases, as an unprivileged user
// when the tests run as root (to whom permission bits mean nothing).
#pragma once

#include <string>
#include <vector>

#include "hardening/bad_inputs.hpp"

namespace hardening {

struct Start {
    std::string cwd;                      // empty: the test's own
    std::string input = "/dev/null";      // standard input
    std::string output;                   // standard output: a file, or empty for a private capture
    bool unprivileged = false;            // as root: run as nobody (65534)
};

inline Start in_dir(std::string cwd, std::string input = "/dev/null") {
    Start s;
    s.cwd = std::move(cwd);
    s.input = std::move(input);
    return s;
}

// Runs the program of the build named `tool` ("meshlist", "meshconv",
// "meshplace") with `args` after its name. `out` is empty when standard
// output went to a file of the caller's.
Outcome run_program(const std::string& tool, const std::vector<std::string>& args, const Start& how = {});

// Whether `run_program` with `unprivileged` really drops root's powers, or
// the tests run as an ordinary user anyway.
bool permissions_apply();

// A small file system of its own, mounted for one test and unmounted after;
// `mounted()` is false where mounting needs powers the tests lack.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir, const char* size = "64k");
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    bool make_read_only();

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace hardening
