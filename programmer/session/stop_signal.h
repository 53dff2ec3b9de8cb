#pragma once
// How one thread asks a board's work on another to stop, in two levels:
// - stop between frames: the work sends no new request once the exchange under way is answered
//   (it checks keep_going() between frames);
// - cut short: also every wait of the board's port (an answer, a reset pulse, a pause) gives up
//   within SerialPort::CANCEL_SLICE, and the port sends nothing more.
// The window's Stop and its closing, and the command line's first SIGINT or SIGTERM, cut short.
// Both levels are for good: a signal is never reset. Safe to call from a signal handler.

#include "serial/SerialPort.h"

#include <atomic>
#include <memory>

class StopSignal {
public:
    void stop_between_frames() noexcept { keep_going_.store(false); }
    void cut_short() noexcept {
        keep_going_.store(false);
        token_->cancel();
    }

    // True until either level is asked for; read between frames.
    const std::atomic<bool>& keep_going() const noexcept { return keep_going_; }
    bool stop_requested() const noexcept { return !keep_going_.load(); }
    bool cut() const noexcept { return token_->is_cancelled(); }
    // What the board's port watches (SerialPort::watch).
    std::shared_ptr<const CancelToken> token() const { return token_; }

private:
    std::atomic<bool> keep_going_{true};
    const std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
};
