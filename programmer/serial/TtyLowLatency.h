#pragma once
// The tty driver's low-latency setting: asked for while a port is open, because USB adapters
// otherwise batch received bytes for several milliseconds and every stop-and-wait exchange pays
// for it; put back as found when the port closes, because the setting belongs to the device and
// outlives the program.

// The driver's side, one thin layer over its ioctl so tests can stand in for an adapter.
class TtyLowLatency {
public:
    virtual ~TtyLowLatency() = default;
    // Reads the setting into `on`; false when the driver has no such setting (pseudo-terminals).
    virtual bool get(int fd, bool& on) = 0;
    // Changes the setting, leaving every other driver setting as it is; false when refused.
    virtual bool set(int fd, bool on) = 0;
};

// The running system's drivers (Linux: TIOCGSERIAL/TIOCSSERIAL; elsewhere no driver offers it).
TtyLowLatency& system_tty_low_latency();

// One open port's use of the setting.
class LowLatencyRequest {
public:
    explicit LowLatencyRequest(TtyLowLatency& driver) : driver_(driver) {}
    // Turns the setting on for `fd` if the driver offers it and it is off. A refusal only costs
    // latency, so it is not an error.
    void request(int fd);
    // Turns it off again if request() turned it on. Call before the descriptor closes; calling it
    // again does nothing.
    void restore();

private:
    TtyLowLatency& driver_;
    int fd_ = -1; // the descriptor whose setting request() changed, or -1
};
