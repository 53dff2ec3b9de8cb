#include "chipsim/SimulatedPort.h"

#include "chipsim/ChipCore.h"

SimulatedPort::SimulatedPort(std::shared_ptr<SimulatedChip> chip, int baudrate,
                             std::chrono::milliseconds read_timeout)
    : chip_(std::move(chip)), core_(*chip_->impl_), baudrate_(baudrate),
      read_timeout_(read_timeout) {}

SimulatedPort::~SimulatedPort() {
    close();
}

void SimulatedPort::require_usable() const {
    throw_if_cancelled();
    if (!open_)
        throw SerialError(QStringLiteral("Port is closed"));
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (core_.vanished)
        throw SerialError(QStringLiteral("Input/output error"));
}

QByteArray SimulatedPort::read(int count) {
    throw_if_cancelled();
    if (input_.size() < count)
        require_usable();
    QByteArray out = input_.left(count);
    input_.remove(0, out.size());
    if (out.size() < count) {
        // The read runs out its timeout at once: virtual time passes instead of real time.
        std::lock_guard<std::mutex> lock(core_.mutex);
        core_.clock_ms += read_timeout_.count();
        input_ += late_answer_;
        late_answer_.clear();
    }
    return out;
}

void SimulatedPort::write(const QByteArray& data) {
    require_usable();
    QVector<QByteArray> frames;
    std::function<void(uint8_t)> hook;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        frames = core_.receive(data, baudrate_);
        hook = core_.request_hook;
    }
    for (const QByteArray& frame : frames) {
        if (hook)
            hook(static_cast<uint8_t>(frame[1])); // unlocked: the hook may use the chip's API
        std::lock_guard<std::mutex> lock(core_.mutex);
        for (const SimulatedChip::Impl::Answer& answer : core_.handle_frame(frame))
            (answer.late ? late_answer_ : input_) += answer.bytes;
    }
}

void SimulatedPort::discard_input() {
    require_usable();
    input_.clear();
}

void SimulatedPort::discard_output() {
    require_usable();
}

void SimulatedPort::set_line(LineEvent::Line line, bool asserted) {
    require_usable();
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (core_.refuse_lines)
        throw SerialError(QStringLiteral("Inappropriate ioctl for device"));
    core_.set_line(line, asserted);
}

void SimulatedPort::set_dtr(bool asserted) {
    set_line(LineEvent::dtr, asserted);
}

void SimulatedPort::set_rts(bool asserted) {
    set_line(LineEvent::rts, asserted);
}

void SimulatedPort::set_baudrate(int baudrate) {
    require_usable();
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (core_.refuse_rate)
            throw SerialError(QStringLiteral("Invalid argument"));
    }
    baudrate_ = baudrate;
}

void SimulatedPort::wait_for(std::chrono::milliseconds duration) {
    throw_if_cancelled();
    std::lock_guard<std::mutex> lock(core_.mutex);
    core_.clock_ms += duration.count();
}

void SimulatedPort::close() {
    if (!open_)
        return;
    open_ = false;
    std::lock_guard<std::mutex> lock(core_.mutex);
    core_.port_open = false;
}
