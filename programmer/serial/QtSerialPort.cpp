#include "serial/QtSerialPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>
#include <sys/ioctl.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

// Whether `path` is a file that opens but is no terminal (a plain file, /dev/null), so no serial
// port can be made of it. Opened without blocking and without becoming the controlling terminal,
// and closed at once.
bool opens_but_no_terminal(const QString& path) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return !terminal;
#else
    Q_UNUSED(path);
    return false;
#endif
}

// A port the user may open that still can't be taken: another program holds its lock. The
// facility calls that a permission error, which sends a user after the wrong cause.
bool held_by_another_program(const QSerialPort& port, const QString& path) {
#ifdef Q_OS_UNIX
    return port.error() == QSerialPort::PermissionError && !path.isEmpty() &&
           ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(port);
    Q_UNUSED(path);
    return false;
#endif
}

int slice_of(qint64 remaining_ms) {
    return static_cast<int>(std::min<qint64>(remaining_ms, SerialPort::CANCEL_SLICE.count()));
}

} // namespace

QtSerialPort::QtSerialPort(const QString& name, int baudrate,
                           std::chrono::milliseconds read_timeout, TtyLowLatency& low_latency)
    : read_timeout_(read_timeout), low_latency_(low_latency) {
    port_.setPortName(name);
    if (!port_.open(QIODevice::ReadWrite) || !port_.setBaudRate(baudrate) ||
        !port_.setDataBits(QSerialPort::Data8) || !port_.setParity(QSerialPort::NoParity) ||
        !port_.setStopBits(QSerialPort::OneStop) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        const QString path =
            name.startsWith(QLatin1Char('/')) ? name : QSerialPortInfo(port_).systemLocation();
        if (opens_but_no_terminal(path)) {
            const QString text = port_.errorString();
            port_.clearError();
            port_.close();
            throw NotATerminal(text);
        }
        if (held_by_another_program(port_, path)) {
            port_.clearError();
            port_.close();
            throw SerialError(name + QStringLiteral(" is in use by another program"));
        }
        fail();
    }
    low_latency_.request(static_cast<int>(port_.handle()));
}

QtSerialPort::~QtSerialPort() {
    close();
}

void QtSerialPort::fail() {
    const QString text = port_.errorString();
    port_.clearError();
    throw SerialError(text);
}

void QtSerialPort::fail_exchange() {
    if (device_gone()) {
        port_.clearError();
        throw SerialError(port_.portName() + QLatin1Char(' ') + QLatin1String(GONE_TEXT),
                          FailureKind::port_gone);
    }
    const QString text = port_.errorString();
    port_.clearError();
    throw SerialError(text, FailureKind::port_gone);
}

void QtSerialPort::fail_line_control() {
    if (device_gone())
        fail_exchange();
    const QString text = port_.errorString();
    port_.clearError();
    throw ModemLinesRefused(text);
}

// A tty whose device went away reports a hang-up. Its read then returns nothing and no error of
// its own, so QSerialPort's text is whatever error an earlier, unrelated call left behind.
bool QtSerialPort::device_gone() {
#ifdef Q_OS_UNIX
    const int fd = static_cast<int>(port_.handle());
    if (fd >= 0) {
        pollfd device{fd, POLLIN | POLLOUT, 0};
        if (::poll(&device, 1, 0) > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return true;
    }
#endif
    const QString location = QSerialPortInfo(port_).systemLocation();
    return !location.isEmpty() && !QFileInfo::exists(location);
}

void QtSerialPort::require_open() const {
    throw_if_cancelled();
    if (!port_.isOpen())
        throw SerialError(QStringLiteral("Port is closed"));
}

QByteArray QtSerialPort::read(int count) {
    // A cancel ends the waiting, not the taking of bytes that have already come in.
    if (!port_.isOpen())
        throw SerialError(QStringLiteral("Port is closed"));
    QByteArray received;
    QDeadlineTimer deadline(read_timeout_);
    while (received.size() < count) {
        if (port_.bytesAvailable() > 0) {
            received += port_.read(count - received.size());
            continue;
        }
        throw_if_cancelled();
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            break;
        if (!port_.waitForReadyRead(slice_of(remaining))) {
            if (port_.error() == QSerialPort::TimeoutError) {
                port_.clearError();
                continue;
            }
            fail_exchange();
        }
    }
    return received;
}

void QtSerialPort::write(const QByteArray& data) {
    require_open();
    if (port_.write(data) != data.size())
        fail_exchange();
    QDeadlineTimer deadline(read_timeout_);
    while (port_.bytesToWrite() > 0) {
        if (cancelled()) {
            port_.clear(QSerialPort::Output); // the rest of the frame never reaches the chip
            throw_if_cancelled();
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            fail_exchange();
        if (!port_.waitForBytesWritten(slice_of(remaining))) {
            if (port_.error() == QSerialPort::TimeoutError) {
                port_.clearError();
                continue;
            }
            fail_exchange();
        }
    }
}

void QtSerialPort::discard_input() {
    require_open();
    // Nothing waiting, in QSerialPort's buffer or the driver's: nothing to drop. Asking costs a
    // fraction of a flush, and the request before every answer asks it.
    int waiting = 0;
    if (port_.bytesAvailable() == 0 &&
        ::ioctl(static_cast<int>(port_.handle()), FIONREAD, &waiting) == 0 && waiting == 0)
        return;
    // Bytes QSerialPort already pulled into its own buffer are dropped along with the driver's.
    if (!port_.clear(QSerialPort::Input))
        fail_exchange();
}

void QtSerialPort::discard_output() {
    require_open();
    if (!port_.clear(QSerialPort::Output))
        fail_exchange();
}

void QtSerialPort::set_dtr(bool asserted) {
    require_open();
    if (!port_.setDataTerminalReady(asserted))
        fail_line_control();
}

void QtSerialPort::set_rts(bool asserted) {
    require_open();
    if (!port_.setRequestToSend(asserted))
        fail_line_control();
}

void QtSerialPort::set_baudrate(int baudrate) {
    require_open();
    if (!port_.setBaudRate(baudrate))
        fail_exchange();
}

int QtSerialPort::baudrate() const {
    return port_.baudRate();
}

void QtSerialPort::wait_for(std::chrono::milliseconds duration) {
    sleep_unless_cancelled(duration);
}

void QtSerialPort::close() {
    if (!port_.isOpen())
        return;
    low_latency_.restore();
    port_.close();
}

bool QtSerialPort::is_open() const {
    return port_.isOpen();
}
