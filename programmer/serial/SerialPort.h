#pragma once
// The byte transport the bootloader client talks to. One real backend (QSerialPort, blocking, for
// a worker thread without an event loop) and one simulated chip implement it.
//
// Contract for every implementation:
// - A port is used by one thread at a time: the thread that opened it.
// - Every failure of the transport itself (open refused, line control refused, port gone, write
//   refused) throws SerialError with the transport's own text. A read that times out is no failure:
//   it returns what arrived.
// - Character framing is 8 data bits, no parity, 1 stop bit, no flow control.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <stdexcept>

// Error of the serial facility. Its text is the transport's own (QSerialPort::errorString() for
// the real backend), passed on unchanged to the user.
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Waits until `count` bytes have arrived or the read timeout given at open has run out, and
    // returns what arrived: `count` bytes, fewer, or none.
    virtual QByteArray read(int count) = 0;
    // Writes all of `data` before it returns.
    virtual void write(const QByteArray& data) = 0;
    // Drops bytes received and not yet read.
    virtual void discard_input() = 0;
    // Drops bytes written and not yet sent.
    virtual void discard_output() = 0;
    virtual void set_dtr(bool asserted) = 0;
    virtual void set_rts(bool asserted) = 0;
    // Changes the rate of the open port; throws SerialError when the port refuses it.
    virtual void set_baudrate(int baudrate) = 0;
    virtual int baudrate() const = 0;
    // Lets line time pass, for the reset pulses and the pause between connect attempts. The real
    // port sleeps; the simulated chip advances its virtual clock so tests never wait.
    virtual void wait_for(std::chrono::milliseconds duration) = 0;
    // Closes the port; further use throws SerialError. Closing twice is harmless.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};
