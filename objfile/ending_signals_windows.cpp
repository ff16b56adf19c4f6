// The C runtime's signals: SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break and
// SIGTERM. The runtime keeps no signal masks, so there is nothing to hold
// back or to leave to other threads; the console runs a Ctrl-C handler on
// a thread of its own.
#include "objfile/ending_signals.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <io.h>

#include "objfile/fatal.hpp"

namespace objfile {

namespace {

constexpr int ending_signals[] = {SIGINT, SIGBREAK, SIGTERM};

void write_text(const char* text) { (void)_write(2, text, static_cast<unsigned>(std::strlen(text))); }

}  // namespace

void handle_ending_signals(void (*handler)(int), WhenIgnored ignored) {
    for (int s : ending_signals) {
        auto previous = std::signal(s, handler);
        if (ignored == WhenIgnored::stays_ignored && previous == SIG_IGN) std::signal(s, SIG_IGN);
    }
}

void end_by_signal(int signal_number) { end_at_once(signal_number == SIGTERM ? "Terminated\n" : "Interrupted\n"); }

void end_at_once(const char* line) {
    write_text(line);
    write_text(abort_line);
    std::_Exit(exit_abnormal);
}

void leave_signals_to_other_threads() {}

struct EndingSignalsHeld::Saved {};

EndingSignalsHeld::EndingSignalsHeld() = default;

EndingSignalsHeld::~EndingSignalsHeld() = default;

int EndingSignalsHeld::pending() const { return 0; }

}  // namespace objfile
