#pragma once
// SIGINT and SIGTERM while kelvo-flash runs. The first one cuts the guard's stop signal short
// (session/stop_signal.h), which every board's work watches: the boards stop between frames, and
// a board waiting for an answer, a reset pulse or a pause gives up within one wait slice
// (SerialPort::CANCEL_SLICE), so no board outlasts the signal by a read timeout. Each board then
// closes its port and reports what it did and did not write. A second signal ends the process at
// once.

#include "session/stop_signal.h"

#include <memory>

// Installs the handlers; the destructor puts the previous handlers back. One guard at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    bool interrupted() const { return stop_->stop_requested(); }
    // Cut short by the first signal; a fresh one for every guard.
    std::shared_ptr<const StopSignal> stop() const { return stop_; }

private:
    const std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};
