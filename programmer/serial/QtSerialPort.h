#pragma once
// The real serial backend: QSerialPort used blocking (waitForReadyRead / waitForBytesWritten), so
// it works on a worker thread that runs no event loop. Create, use and destroy it on one thread.
//
// Blocking waits run in slices of CANCEL_SLICE, so a cancelled token (SerialPort::watch) ends
// them promptly even while the chip stays silent.

#include "serial/SerialPort.h"
#include "serial/TtyLowLatency.h"

#include <QSerialPort>
#include <chrono>

class QtSerialPort final : public SerialPort {
public:
    // Opens `name` at `baudrate`, 8N1, no flow control, and asks the driver for low latency
    // (put back as found at close). Throws SerialError with QSerialPort::errorString() when the
    // port can't be opened.
    QtSerialPort(const QString& name, int baudrate, std::chrono::milliseconds read_timeout,
                 TtyLowLatency& low_latency = system_tty_low_latency());
    ~QtSerialPort() override;

    QByteArray read(int count) override;
    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return read_timeout_; }
    void write(const QByteArray& data) override;
    void discard_input() override;
    void discard_output() override;
    void set_dtr(bool asserted) override;
    void set_rts(bool asserted) override;
    void set_baudrate(int baudrate) override;
    int baudrate() const override;
    void wait_for(std::chrono::milliseconds duration) override;
    void close() override;
    bool is_open() const override;

    // Text of the SerialError once the device has gone away (adapter pulled out): "<name> " and
    // this.
    static constexpr const char* GONE_TEXT = "is gone: the port was disconnected";

private:
    [[noreturn]] void fail();
    // As fail(), for an exchange that failed: says so when the device itself has gone.
    [[noreturn]] void fail_exchange();
    // A DTR or RTS request refused: ModemLinesRefused, unless the device itself has gone.
    [[noreturn]] void fail_line_control();
    bool device_gone();
    void require_open() const;

    QSerialPort port_;
    std::chrono::milliseconds read_timeout_;
    LowLatencyRequest low_latency_;
};
