// What every fuzz target checks beyond the sanitizers: a tool's output stays
// within a bound set by the size of its input, it ends with 0 or with the
// abnormal end, and a failure leaves exactly one message line and the abort
// line. A broken check stops the process, so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "objfile/output.hpp"

namespace fuzzsupport {

[[noreturn]] inline void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

// Output a tool may give for an input of `input_size` bytes. Every value of
// 4 bytes prints as at most a vertex text of 54 characters, and every record
// word as a header line of 17: no text grows faster than 14 bytes a byte, so
// 32 bytes a byte plus a constant is far above anything correct.
inline std::uint64_t output_bound(std::size_t input_size) { return 32 * std::uint64_t{input_size} + 4096; }

// A sink that keeps what is written and stops the process past a bound.
class BoundedSink : public objfile::Sink {
public:
    BoundedSink(std::uint64_t limit, const char* what) : limit_(limit), what_(what) {}
    bool write(const char* data, std::size_t n) override {
        if (n > limit_ - text.size()) broken(std::string(what_) + " exceeds its bound");
        text.append(data, n);
        return true;
    }
    std::string text;

private:
    std::uint64_t limit_;
    const char* what_;
};

// The exit status and standard error of a tool's run: 0 with nothing on
// standard error, or 3 with one message line (or none) and the abort line.
inline void check_ending(int status, const std::string& err) {
    static constexpr std::string_view abort_line = "Abnormal program termination\n";
    if (status == 0) {
        if (!err.empty()) broken("a normal end wrote to standard error");
        return;
    }
    if (status != 3) broken("exit status " + std::to_string(status));
    if (err.size() < abort_line.size() || err.compare(err.size() - abort_line.size(), abort_line.size(), abort_line) != 0)
        broken("an abnormal end without the abort line");
    std::string_view message(err.data(), err.size() - abort_line.size());
    if (!message.empty() && (message.back() != '\n' || message.find('\n') != message.size() - 1))
        broken("the message is not one line");
}

// Stops with both texts when `actual` is not `expected`.
inline void check_same(const char* what, const std::string& actual, const std::string& expected) {
    if (actual == expected) return;
    std::fprintf(stderr, "---- %s from the tool:\n%s\n---- expected:\n%s\n----\n", what, actual.c_str(), expected.c_str());
    broken(std::string(what) + " differs from the model");
}

// What a tool writes on standard error for an end with `status`.
inline std::string error_text(int status, const std::string& message) {
    return status == 0 ? std::string() : message + "Abnormal program termination\n";
}

// The names in a directory, without "." and "..".
inline std::set<std::string> directory_names(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) broken("cannot read " + dir);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

inline std::vector<std::uint8_t> read_whole(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) broken("cannot open " + path);
    unsigned char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

}  // namespace fuzzsupport
