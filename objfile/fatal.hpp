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
    // A fault; or a write into a pipe whose reader has closed it, which
    // ends the tool without a message where the system allows.
    enum class Cause { fault, closed_pipe };

    // `message` is a whole line ending in a newline, or empty for none.
    explicit Fatal(std::string message, Cause cause = Cause::fault)
        : std::runtime_error(message), message_(std::move(message)), cause_(cause) {}
    const std::string& message() const { return message_; }
    Cause cause() const { return cause_; }

private:
    std::string message_;
    Cause cause_;
};

[[noreturn]] inline void fatalexit(std::string message = {}) { throw Fatal(std::move(message)); }

constexpr int exit_success = 0;
constexpr int exit_abnormal = 3;
inline constexpr char abort_line[] = "Abnormal program termination\n";

// Writes the failure's message and the line "Abnormal program termination"
// to `err` and gives the exit status of an abnormal end. A closed pipe
// ends the process here instead, as SIGPIPE does, or gives the status with
// no message (see end_for_closed_pipe).
int abnormal_end(const Fatal& failure, Sink& err);

}  // namespace objfile
