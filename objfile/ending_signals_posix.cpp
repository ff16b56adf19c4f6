/*
 * Installs the handler for the ending signals, ends the process from inside it, and holds the
 * signals back with the thread's signal mask. A held signal stays pending until the guard's
 * destructor puts back a mask that lets it through.
 */
#include "objfile/ending_signals.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "objfile/fatal.hpp"

namespace objfile {

namespace {

constexpr std::array ending_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void write_text(const char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        // A write may take only part of the text, so the loop goes on with the rest.
        ssize_t w = ::write(STDERR_FILENO, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

const char* signal_line(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "Interrupted\n";
    case SIGQUIT: return "Quit\n";
    case SIGTERM: return "Terminated\n";
    default: return "Hangup\n";
    }
}

}  // namespace

void handle_ending_signals(void (*handler)(int), WhenIgnored ignored) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    for (int s : ending_signals) {
        struct sigaction current {};
        // This call only asks for the current action, so an ignored signal never gets the handler,
        // even for a moment.
        if (ignored == WhenIgnored::stays_ignored && sigaction(s, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            continue;
        sigaction(s, &action, nullptr);
    }
}

void end_by_signal(int signal_number) { end_at_once(signal_line(signal_number)); }

// `_exit` skips exit handlers and stdio flushing, which must not run inside a signal handler.
void end_at_once(const char* line) {
    write_text(line);
    write_text(abort_line);
    ::_exit(exit_abnormal);
}

void leave_signals_to_other_threads() {
    // The faults a thread's own reads raise (a mapped file cut short) are
    // its own to handle: blocked, they would kill the process outright.
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
    // Only the calling thread's mask changes, so the worker must call this itself.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

struct EndingSignalsHeld::Saved {
    sigset_t mask;
};

EndingSignalsHeld::EndingSignalsHeld() : saved_(std::make_unique<Saved>()) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) sigaddset(&set, s);
    // The old mask is kept so that an inner guard, when it goes, leaves the signals held for the
    // outer one.
    pthread_sigmask(SIG_BLOCK, &set, &saved_->mask);
}

EndingSignalsHeld::~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr); }

int EndingSignalsHeld::pending() const {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return 0;
    // When several wait, the array's order decides: SIGINT is reported before SIGTERM.
    for (int s : ending_signals)
        if (sigismember(&waiting, s) == 1) return s;
    return 0;
}

}  // namespace objfile
