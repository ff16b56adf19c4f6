// The signals that end a tool the way a failure does: Ctrl-C (SIGINT),
// Ctrl-\ (SIGQUIT), kill (SIGTERM) and a terminal that went away (SIGHUP).
// A tool's handler tidies up what it must with async-signal-safe calls
// only, then calls `end_by_signal`.
#pragma once

#include <array>
#include <csignal>

namespace objfile {

inline constexpr std::array ending_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// What becomes of an ending signal that the program was started with
// ignored (nohup, a background job of a script).
enum class WhenIgnored { stays_ignored, handled };

// Makes `handler` run for each ending signal, with every signal blocked
// while it runs.
void handle_ending_signals(void (*handler)(int), WhenIgnored ignored);

// Writes the signal's line ("Interrupted", "Quit", "Terminated" or "Hangup")
// and "Abnormal program termination" to standard error and ends the process
// with exit status 3, at once. Async-signal-safe.
[[noreturn]] void end_by_signal(int signal_number);

// Holds the ending signals back for the lifetime of the guard, so that a
// handler never sees a state half changed; one that came meanwhile is
// handled when the guard goes.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t old_;
};

}  // namespace objfile
