#pragma once
// The host's end of the simulated chip's UART. Used by one thread (the one that opened it); the
// chip's state behind it is shared and locked.
//
// Answers travel: each is in flight from the write that asked for it until the time the chip's
// timing gives it, and lands in the port's input only then, decoded at the rate the port has at
// that moment. Bytes sent at another rate are lost. "Now" is the chip's virtual clock, or the real
// time since the port was opened when the chip runs in real time.

#include "chipsim/SimulatedChip.h"

#include <deque>

class SimulatedPort final : public SerialPort {
public:
    SimulatedPort(std::shared_ptr<SimulatedChip> chip, int baudrate,
                  std::chrono::milliseconds read_timeout);
    ~SimulatedPort() override;

    QByteArray read(int count) override;
    void write(const QByteArray& data) override;
    void discard_input() override;
    void discard_output() override;
    void set_dtr(bool asserted) override;
    void set_rts(bool asserted) override;
    void set_baudrate(int baudrate) override;
    int baudrate() const override { return baudrate_; }
    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return read_timeout_; }
    void wait_for(std::chrono::milliseconds duration) override;
    void close() override;
    bool is_open() const override { return open_; }

private:
    using Duration = ChipTiming::Duration;

    struct InFlight {
        QByteArray bytes;
        Duration arrival; // when the last byte is in
        int baud;         // the rate it travels at
    };

    // Throws as the real facility does on a closed port.
    void require_open() const;
    // Throws unless the port is open and the adapter is still there.
    void require_usable() const;
    void set_line(LineEvent::Line line, bool asserted);
    void note(PortAction::Kind kind, int value = 0);

    Duration now() const;
    // Lets time pass until `until`: the virtual clock moves, or the thread sleeps.
    void pass_until(Duration until);
    // Moves every answer that has arrived by now into the input.
    void land();
    Duration next_arrival() const;

    std::shared_ptr<SimulatedChip> chip_;
    SimulatedChip::Impl& core_;
    int baudrate_;
    std::chrono::milliseconds read_timeout_;
    bool real_time_;
    std::chrono::steady_clock::time_point opened_at_;
    bool open_ = true;
    QByteArray input_;               // bytes arrived and not yet read
    std::deque<InFlight> in_flight_; // answers on their way, in order of arrival
    bool read_since_write_ = true;   // the host has looked for the last answer
    bool read_error_pending_ = false;
};
