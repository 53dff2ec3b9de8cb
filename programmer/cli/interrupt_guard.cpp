#include "interrupt_guard.h"

#include <csignal>

namespace {

// Written by the signal handler: must be lock-free to be safe there.
std::atomic<bool> g_signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the first signal is told from a handler");
// The stop signal of the guard in force, cut short from the handler (atomic stores only).
std::atomic<StopSignal*> g_stop{nullptr};
static_assert(std::atomic<StopSignal*>::is_always_lock_free,
              "the stop signal is reached from a signal handler");

struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void on_stop_signal(int signal_number) {
    if (!g_signalled.exchange(true)) {
        // The first: the boards stop between frames, and any wait gives up within a slice.
        if (StopSignal* stop = g_stop.load())
            stop->cut_short();
        return;
    }
    // Already asked once: the user wants out now, whatever the boards are waiting for.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install(int signal_number, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, previous);
}

} // namespace

InterruptGuard::InterruptGuard() {
    g_signalled.store(false);
    g_stop.store(stop_.get());
    install(SIGINT, &g_previous_int);
    install(SIGTERM, &g_previous_term);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    g_stop.store(nullptr);
}
