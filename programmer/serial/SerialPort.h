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
// - A port may be tied to a CancelToken (watch()). Once another thread (or a signal handler)
//   cancels the token, a read, write or wait in progress gives up within CANCEL_SLICE, and every
//   operation from then on, except close() and the queries, throws SerialError with CANCELLED_TEXT
//   without touching the line: nothing more reaches the chip. A read still returns bytes that had
//   already arrived when it was called; only its waiting for more is cut short.

#include "failure_kind.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

// Error of the serial facility. Its text is the transport's own (QSerialPort::errorString() for
// the real backend), passed on unchanged to the user. Its kind is port_refused (the port can't be
// opened or configured), port_gone (it failed under a running link) or cancelled (a stop).
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const QString& text, FailureKind kind = FailureKind::port_refused)
        : std::runtime_error(text.toStdString()), kind_(kind) {}
    QString text() const { return QString::fromStdString(what()); }
    FailureKind kind() const { return kind_; }
    bool is_cancelled() const { return kind_ == FailureKind::cancelled; }

private:
    FailureKind kind_;
};

// The port refused to drive DTR or RTS (a pseudo-terminal, a file, an adapter without the
// lines). The text is still the transport's own; the type lets a front end explain what it means
// for the reset.
class ModemLinesRefused : public SerialError {
public:
    using SerialError::SerialError;
};

// The port named is no terminal at all (a plain file, /dev/null): nothing serial can be done
// with it. The text is the transport's own.
class NotATerminal : public SerialError {
public:
    using SerialError::SerialError;
};

// Lets one thread abandon the port operations of another: a window that closes while its job
// waits for a silent chip. Cancelling is for good; a token is never reset.
class CancelToken {
public:
    void cancel() noexcept { cancelled_.store(true); }
    bool is_cancelled() const noexcept { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

class SerialPort {
public:
    // Text of the SerialError thrown once the port's token is cancelled.
    static constexpr const char* CANCELLED_TEXT = "Cancelled";
    // The longest a blocking operation runs on after its token was cancelled.
    static constexpr std::chrono::milliseconds CANCEL_SLICE{20};

    virtual ~SerialPort() = default;

    // Ties the port to `token` (see the contract above). Call on the owning thread, before the
    // operations it should cover.
    void watch(std::shared_ptr<const CancelToken> token) { cancel_ = std::move(token); }

    // Waits until `count` bytes have arrived or the read timeout given at open has run out, and
    // returns what arrived: `count` bytes, fewer, or none.
    virtual QByteArray read(int count) = 0;
    // Writes all of `data` before it returns.
    virtual void write(const QByteArray& data) = 0;
    // Drops bytes received and not yet read.
    virtual void discard_input() = 0;
    // Drops bytes written and not yet sent.
    virtual void discard_output() = 0;
    // Drive the modem lines; a port that refuses throws ModemLinesRefused.
    virtual void set_dtr(bool asserted) = 0;
    virtual void set_rts(bool asserted) = 0;
    // Changes the rate of the open port; throws SerialError when the port refuses it.
    virtual void set_baudrate(int baudrate) = 0;
    virtual int baudrate() const = 0;
    // The longest a read waits from now on; the one given at open until changed.
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
    virtual std::chrono::milliseconds read_timeout() const = 0;
    // Lets line time pass, for the reset pulses and the pause between connect attempts. The real
    // port sleeps; the simulated chip advances its virtual clock so tests never wait.
    virtual void wait_for(std::chrono::milliseconds duration) = 0;
    // Closes the port; further use throws SerialError. Closing twice is harmless.
    virtual void close() = 0;
    virtual bool is_open() const = 0;

protected:
    bool cancelled() const { return cancel_ && cancel_->is_cancelled(); }
    // Throws SerialError(CANCELLED_TEXT) once the token is cancelled.
    void throw_if_cancelled() const {
        if (cancelled())
            throw SerialError(QString::fromLatin1(CANCELLED_TEXT), FailureKind::cancelled);
    }
    // Lets `duration` of real time pass in slices of CANCEL_SLICE; throws as throw_if_cancelled()
    // as soon as the token is cancelled.
    void sleep_unless_cancelled(std::chrono::steady_clock::duration duration) const {
        const auto until = std::chrono::steady_clock::now() + duration;
        for (;;) {
            throw_if_cancelled();
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= left.zero())
                return;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, CANCEL_SLICE));
        }
    }

private:
    std::shared_ptr<const CancelToken> cancel_;
};
