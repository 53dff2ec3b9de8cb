#pragma once
// The host's end of the simulated chip's UART. Used by one thread (the one that opened it); the
// chip's state behind it is shared and locked.

#include "chipsim/SimulatedChip.h"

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
    void wait_for(std::chrono::milliseconds duration) override;
    void close() override;
    bool is_open() const override { return open_; }

private:
    // Throws unless the port is open and the adapter is still there.
    void require_usable() const;
    void set_line(LineEvent::Line line, bool asserted);

    std::shared_ptr<SimulatedChip> chip_;
    SimulatedChip::Impl& core_;
    int baudrate_;
    std::chrono::milliseconds read_timeout_;
    bool open_ = true;
    QByteArray input_;       // bytes received and not yet read
    QByteArray late_answer_; // bytes that arrive once the next read has timed out
};
