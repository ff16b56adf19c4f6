// What the program tests need beyond starting a program: the path of a
// program of the build, a way to run it without root's powers (to whom
// permission bits mean nothing), and a small file system of the test's own.
#pragma once

#include <string>

#include "support/program.hpp"

namespace hardening {

// The program of the build named `tool` ("meshlist", "meshconv", "meshplace").
std::string program(const std::string& tool);

// Run in the child before the program starts: as root, become nobody (65534).
void drop_root();

// Whether a program started with `drop_root` meets permission bits: always
// for an ordinary user; for root when it can become nobody.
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
