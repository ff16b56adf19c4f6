// The one failure mechanism of the tools: the routine that knows the message
// raises it with `fatalexit`; it unwinds to the top of the tool, which prints
// it and takes the abnormal end. A test or a fuzz target catches it instead.
#pragma once

#include <stdexcept>
#include <string>

#include "objfile/output.hpp"

namespace objfile {

class Fatal : public std::runtime_error {
public:
    // `message` is a whole line ending in a newline, or empty for none.
    explicit Fatal(std::string message) : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

[[noreturn]] inline void fatalexit(std::string message = {}) { throw Fatal(std::move(message)); }

constexpr int exit_success = 0;
constexpr int exit_abnormal = 3;
inline constexpr char abort_line[] = "Abnormal program termination\n";

// Writes the failure's message and the line "Abnormal program termination"
// to `err` and gives the exit status of an abnormal end.
int abnormal_end(const Fatal& failure, Sink& err);

}  // namespace objfile
