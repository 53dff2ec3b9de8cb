#include "interrupt_guard.h"

#include <csignal>

namespace {

// Written by the signal handler: must be lock-free to be safe there.
std::atomic<bool> g_keep_going{true};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
// The token of the guard in force, cancelled from the handler (an atomic store).
std::atomic<CancelToken*> g_token{nullptr};
static_assert(std::atomic<CancelToken*>::is_always_lock_free,
              "the token is reached from a signal handler");

struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void on_stop_signal(int signal_number) {
    if (g_keep_going.exchange(false)) {
        // The first: the boards stop between frames, and any wait gives up within a slice.
        if (CancelToken* token = g_token.load())
            token->cancel();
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

const std::atomic<bool>& keep_going() {
    return g_keep_going;
}

InterruptGuard::InterruptGuard() {
    g_keep_going.store(true);
    g_token.store(token_.get());
    install(SIGINT, &g_previous_int);
    install(SIGTERM, &g_previous_term);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    g_token.store(nullptr);
}
