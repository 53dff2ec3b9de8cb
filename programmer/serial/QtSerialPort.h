#pragma once
// The real serial backend: QSerialPort used blocking (waitForReadyRead / waitForBytesWritten), so
// it works on a worker thread that runs no event loop. Create, use and destroy it on one thread.

#include "serial/SerialPort.h"

#include <QSerialPort>
#include <chrono>

class QtSerialPort final : public SerialPort {
public:
    // Opens `name` at `baudrate`, 8N1, no flow control. On Linux it also asks the driver for
    // low-latency mode where the driver offers it (a refusal is ignored: only latency suffers).
    // Throws SerialError with QSerialPort::errorString() when the port can't be opened.
    QtSerialPort(const QString& name, int baudrate, std::chrono::milliseconds read_timeout);
    ~QtSerialPort() override;

    QByteArray read(int count) override;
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

private:
    [[noreturn]] void fail();
    void require_open() const;

    QSerialPort port_;
    std::chrono::milliseconds read_timeout_;
};
