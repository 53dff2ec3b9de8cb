#pragma once
// SIGINT and SIGTERM while kelvo-flash runs. The first one clears keep_going(), the flag every
// board's work reads between frames, and cancels the guard's token, which every board's port
// watches: a board waiting for an answer, a reset pulse or a pause gives up within one wait slice
// (SerialPort::CANCEL_SLICE), so no board outlasts the signal by a read timeout. Each board then
// closes its port and reports what it did and did not write. A second signal ends the process at
// once.

#include "serial/SerialPort.h"

#include <atomic>
#include <memory>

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
    // Cancelled by the first signal; a fresh one for every guard.
    std::shared_ptr<const CancelToken> token() const { return token_; }

private:
    const std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
};
