// The signals that end a tool the way a failure does: Ctrl-C (SIGINT),
// Ctrl-\ (SIGQUIT), kill (SIGTERM) and a terminal that went away (SIGHUP);
// on Windows Ctrl-C, Ctrl-Break and SIGTERM. A tool's handler tidies up
// what it must with async-signal-safe calls only, then calls
// `end_by_signal`. One implementation per platform
// (ending_signals_posix.cpp, ending_signals_windows.cpp), chosen by the
// build.
#pragma once

#include <memory>

namespace objfile {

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

// Writes `line` (with its line end) and "Abnormal program termination" to
// standard error and ends the process with exit status 3, at once.
// Async-signal-safe.
[[noreturn]] void end_at_once(const char* line);

// For a thread that works for the main one: signals are never handled on
// it, so that a handler always runs where `EndingSignalsHeld` holds them.
void leave_signals_to_other_threads();

// Holds the ending signals back on this thread for the lifetime of the
// guard, so that a handler never sees a state half changed; one that came
// meanwhile is handled when the guard goes.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

    // An ending signal that came while held and waits, or 0: for work that
    // would rather undo what it began than be cut off when the guard goes.
    // (Windows runs its handler at once, on a thread of its own: 0 there.)
    int pending() const;

private:
    struct Saved;  // what was held before, as the platform keeps it
    std::unique_ptr<Saved> saved_;
};

}  // namespace objfile
