#include "serial/QtSerialPort.h"

#include <QDeadlineTimer>
#include <QThread>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace {

// Asks the tty driver to hand received bytes on at once instead of batching them (USB adapters
// otherwise add several milliseconds to every stop-and-wait exchange). Drivers without the
// setting, pseudo-terminals among them, refuse; that only costs latency, so it is ignored.
void request_low_latency(QSerialPort& port) {
#ifdef Q_OS_LINUX
    serial_struct settings{};
    const int fd = static_cast<int>(port.handle());
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return;
    settings.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &settings);
#else
    (void)port;
#endif
}

} // namespace

QtSerialPort::QtSerialPort(const QString& name, int baudrate,
                           std::chrono::milliseconds read_timeout)
    : read_timeout_(read_timeout) {
    port_.setPortName(name);
    if (!port_.open(QIODevice::ReadWrite))
        fail();
    if (!port_.setBaudRate(baudrate) || !port_.setDataBits(QSerialPort::Data8) ||
        !port_.setParity(QSerialPort::NoParity) || !port_.setStopBits(QSerialPort::OneStop) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl))
        fail();
    request_low_latency(port_);
}

QtSerialPort::~QtSerialPort() = default;

void QtSerialPort::fail() {
    const QString text = port_.errorString();
    port_.clearError();
    throw SerialError(text);
}

void QtSerialPort::require_open() const {
    if (!port_.isOpen())
        throw SerialError(QStringLiteral("Port is closed"));
}

QByteArray QtSerialPort::read(int count) {
    require_open();
    QByteArray received;
    QDeadlineTimer deadline(read_timeout_);
    while (received.size() < count) {
        if (port_.bytesAvailable() > 0) {
            received += port_.read(count - received.size());
            continue;
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            break;
        if (!port_.waitForReadyRead(static_cast<int>(remaining))) {
            if (port_.error() == QSerialPort::TimeoutError) {
                port_.clearError();
                break;
            }
            fail();
        }
    }
    return received;
}

void QtSerialPort::write(const QByteArray& data) {
    require_open();
    if (port_.write(data) != data.size())
        fail();
    QDeadlineTimer deadline(read_timeout_);
    while (port_.bytesToWrite() > 0) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0 || !port_.waitForBytesWritten(static_cast<int>(remaining)))
            fail();
    }
}

void QtSerialPort::discard_input() {
    require_open();
    // Bytes QSerialPort already pulled into its own buffer are dropped along with the driver's.
    if (!port_.clear(QSerialPort::Input))
        fail();
}

void QtSerialPort::discard_output() {
    require_open();
    if (!port_.clear(QSerialPort::Output))
        fail();
}

void QtSerialPort::set_dtr(bool asserted) {
    require_open();
    if (!port_.setDataTerminalReady(asserted))
        fail();
}

void QtSerialPort::set_rts(bool asserted) {
    require_open();
    if (!port_.setRequestToSend(asserted))
        fail();
}

void QtSerialPort::set_baudrate(int baudrate) {
    require_open();
    if (!port_.setBaudRate(baudrate))
        fail();
}

int QtSerialPort::baudrate() const {
    return port_.baudRate();
}

void QtSerialPort::wait_for(std::chrono::milliseconds duration) {
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void QtSerialPort::close() {
    port_.close();
}

bool QtSerialPort::is_open() const {
    return port_.isOpen();
}
