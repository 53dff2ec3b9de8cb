/*
 * Flips a tty's ASYNC_LOW_LATENCY flag through ioctl and records the descriptor only when that
 * change succeeded, so restoring undoes this object's own change and nothing else.
 */
#include "serial/TtyLowLatency.h"

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace {

class SystemTtyLowLatency final : public TtyLowLatency {
public:
    bool get(int fd, bool& on) override {
#ifdef __linux__
        serial_struct settings{};
        if (fd < 0 || ioctl(fd, TIOCGSERIAL, &settings) != 0)
            return false;
        on = (settings.flags & ASYNC_LOW_LATENCY) != 0;
        return true;
#else
        (void)fd;
        (void)on;
        return false;
#endif
    }
    bool set(int fd, bool on) override {
#ifdef __linux__
        // TIOCSSERIAL hands the driver the whole structure, so it is filled from the current
        // settings first; sending a zeroed one would overwrite the others.
        serial_struct settings{};
        if (fd < 0 || ioctl(fd, TIOCGSERIAL, &settings) != 0)
            return false;
        if (on)
            settings.flags |= ASYNC_LOW_LATENCY;
        else
            settings.flags &= ~ASYNC_LOW_LATENCY;
        return ioctl(fd, TIOCSSERIAL, &settings) == 0;
#else
        (void)fd;
        (void)on;
        return false;
#endif
    }
};

} // namespace

TtyLowLatency& system_tty_low_latency() {
    static SystemTtyLowLatency driver;
    return driver;
}

void LowLatencyRequest::request(int fd) {
    bool on = false;
    if (!driver_.get(fd, on) || on)
        return; // no such setting, or already on: nothing of ours to put back later
    if (driver_.set(fd, true))
        fd_ = fd;
}

void LowLatencyRequest::restore() {
    if (fd_ < 0)
        return;
    (void)driver_.set(fd_, false); // a port already gone can't be told; nothing else to do
    // Forgetting the descriptor makes a second call return early, so a number since reused for
    // another device is not touched.
    fd_ = -1;
}
