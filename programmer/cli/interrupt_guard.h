#pragma once
// SIGINT and SIGTERM while kelvo-flash runs. The first one clears keep_going(), the flag every
// board's work reads between frames, so each board stops cleanly, closes its port and reports
// what it did and did not write. A second one ends the process at once, for a run stuck waiting
// on a silent chip.

#include <atomic>

// true until a signal arrives; passed to run_plan and read between every step of a board.
const std::atomic<bool>& keep_going();

// Installs the handlers and sets keep_going() to true; the destructor puts the previous handlers
// back. One guard at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    bool interrupted() const { return !keep_going().load(); }
};
