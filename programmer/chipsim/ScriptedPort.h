#pragma once
// A port that plays back fixed bytes: for frame-level tests and fuzzing, where the exact bytes on
// the wire matter more than a chip's behaviour. Each write is answered by the next scripted reply;
// bytes given as `stale` are waiting before the first write. A read that runs out of bytes returns
// what there is at once, as if its timeout had run out.

#include "serial/SerialPort.h"

#include <QVector>
#include <utility>

class ScriptedPort final : public SerialPort {
public:
    explicit ScriptedPort(QVector<QByteArray> replies, QByteArray stale = {})
        : replies_(std::move(replies)), input_(std::move(stale)) {}

    QByteArray read(int count) override {
        QByteArray out = input_.left(count);
        input_.remove(0, out.size());
        return out;
    }
    void write(const QByteArray& data) override {
        written_.push_back(data);
        if (!replies_.isEmpty())
            input_ += replies_.takeFirst();
    }
    void discard_input() override { input_.clear(); }
    void discard_output() override {}
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void set_baudrate(int baudrate) override { baudrate_ = baudrate; }
    int baudrate() const override { return baudrate_; }
    // Reads return at once whatever the timeout: it is only kept.
    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }
    std::chrono::milliseconds read_timeout() const override { return read_timeout_; }
    void wait_for(std::chrono::milliseconds) override {}
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }

    // Every write, in order.
    const QVector<QByteArray>& written() const { return written_; }
    // Bytes not read yet.
    const QByteArray& unread() const { return input_; }

private:
    QVector<QByteArray> replies_;
    QByteArray input_;
    QVector<QByteArray> written_;
    int baudrate_ = 921600;
    std::chrono::milliseconds read_timeout_{5000};
    bool open_ = true;
};
