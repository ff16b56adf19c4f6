// What the program tests need beyond starting a program: the path of a
// program of the build, a way to run it without root's powers (to whom
// permission bits mean nothing), and a small file system of the test's own.
#pragma once

#include <optional>
#include <string>

#include "support/program.hpp"
#include "support/scratch.hpp"

namespace hardening {

// The program of the build named `tool` ("meshlist", "meshconv", "meshplace").
std::string program(const std::string& tool);

// Run in the child before the program starts: as root, become nobody (65534).
void drop_root();

// The programs as a user without root's powers can start them, for tests
// where permission bits must count. An ordinary user runs the build's own.
// Root runs them as nobody (through `drop_root`), who may not be able to
// reach the build (a clone in a directory only root may enter, such as a
// `mktemp -d` folder or root's home), so root runs copies in a scratch
// directory that everyone may enter.
class UnprivilegedPrograms {
public:
    UnprivilegedPrograms();
    // Empty when the programs can be run so; else the reason why not.
    const std::string& unavailable() const { return unavailable_; }
    std::string path(const std::string& tool) const;

private:
    std::optional<testsupport::ScratchDir> copies_;
    std::string unavailable_;
};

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
