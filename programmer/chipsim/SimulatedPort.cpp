#include "chipsim/SimulatedPort.h"

#include "chipsim/ChipCore.h"

#include <algorithm>
#include <thread>

namespace {

// How long before an answer is due the demo port stops sleeping and spins.
constexpr std::chrono::microseconds SPIN_BEFORE_DUE(150);

} // namespace

// The initialisers rely on the order of the members: chip_ takes over the pointer first, core_
// binds through it, and real_time_ is read through core_. Holding chip_ keeps that reference valid
// for the port's whole life.
SimulatedPort::SimulatedPort(std::shared_ptr<SimulatedChip> chip, int baudrate,
                             std::chrono::milliseconds read_timeout)
    : chip_(std::move(chip)), core_(*chip_->impl_), baudrate_(baudrate),
      read_timeout_(read_timeout), real_time_(core_.config.real_time),
      opened_at_(std::chrono::steady_clock::now()) {}

SimulatedPort::~SimulatedPort() {
    close();
}

void SimulatedPort::require_open() const {
    throw_if_cancelled();
    if (!open_)
        throw SerialError(QStringLiteral("Port is closed"));
}

void SimulatedPort::require_usable() const {
    require_open();
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (core_.vanished)
        throw SerialError(QStringLiteral("Input/output error"), FailureKind::port_gone);
}

void SimulatedPort::note(PortAction::Kind kind, int value) {
    std::lock_guard<std::mutex> lock(core_.mutex);
    core_.note(kind, value);
}

SimulatedPort::Duration SimulatedPort::now() const {
    if (real_time_)
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - opened_at_);
    std::lock_guard<std::mutex> lock(core_.mutex);
    return core_.clock;
}

void SimulatedPort::pass_until(Duration until) {
    if (real_time_) {
        // The demo port sleeps as a real line takes its time; a window closing meanwhile
        // cancels. A sleep wakes late by the time the thread takes to be scheduled again, so it
        // ends a little early and the rest is spun: the answer is in on time, to the microsecond.
        const Duration left = until - now() - SPIN_BEFORE_DUE;
        if (left > Duration::zero())
            sleep_unless_cancelled(left);
        while (now() < until) {
        }
        return;
    }
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (core_.clock < until)
        core_.clock = until;
}

SimulatedPort::Duration SimulatedPort::next_arrival() const {
    // With nothing in flight the maximum lies beyond any deadline, which ends the loop in read().
    return in_flight_.empty() ? Duration::max() : in_flight_.front().arrival;
}

void SimulatedPort::land() {
    const Duration t = now();
    while (!in_flight_.empty() && in_flight_.front().arrival <= t) {
        InFlight& f = in_flight_.front();
        if (f.baud == baudrate_) {
            input_ += f.bytes;
        } else {
            std::lock_guard<std::mutex> lock(core_.mutex);
            core_.breach(QStringLiteral("%1 bytes sent by the chip at %2 baud arrived while the "
                                        "host's port was at %3 baud: they were lost")
                             .arg(f.bytes.size())
                             .arg(f.baud)
                             .arg(baudrate_));
        }
        in_flight_.pop_front();
    }
}

QByteArray SimulatedPort::read(int count) {
    // A cancel ends the waiting, not the taking of an answer that has already come in.
    if (!open_)
        throw SerialError(QStringLiteral("Port is closed"));
    read_since_write_ = true;
    land();
    if (read_error_pending_) {
        read_error_pending_ = false;
        throw SerialError(QStringLiteral("Input/output error"), FailureKind::port_gone);
    }
    const Duration deadline = now() + read_timeout_;
    // Bytes already on their way still come in from an adapter that has just gone.
    qint64 reachable = input_.size();
    for (const InFlight& f : in_flight_)
        reachable += f.arrival <= deadline && f.baud == baudrate_ ? f.bytes.size() : 0;
    if (reachable < count)
        require_usable();
    while (input_.size() < count && next_arrival() <= deadline) {
        pass_until(next_arrival());
        land();
    }
    if (input_.size() < count) {
        throw_if_cancelled(); // nothing more is coming: on virtual time too, no timeout is run out
        pass_until(deadline); // the read runs out its timeout
    }
    QByteArray out = input_.left(count);
    input_.remove(0, out.size());
    return out;
}

void SimulatedPort::write(const QByteArray& data) {
    require_usable();
    land();
    // Any read() since the last write clears the host, even one that timed out, so repeating a
    // request after a timeout is no breach.
    if (!in_flight_.empty() && !read_since_write_) {
        std::lock_guard<std::mutex> lock(core_.mutex);
        core_.breach(QStringLiteral("a request was written before the answer to the previous one "
                                    "had been read"));
    }
    read_since_write_ = false;
    const Duration written_at = now();
    for (SimulatedChip::Impl::Reply& reply : core_.exchange(data, baudrate_)) {
        if (reply.answer.port_error) {
            read_error_pending_ = true;
            continue;
        }
        Duration arrival = written_at + reply.ready;
        // read() still accepts an arrival equal to its deadline, hence the extra millisecond: with
        // a 100 ms timeout the answer comes 101 ms after the write at the earliest.
        if (reply.answer.late) // after the timeout of a read that starts right away
            arrival = std::max(arrival, written_at + read_timeout_ + std::chrono::milliseconds(1));
        in_flight_.push_back({reply.answer.bytes, arrival, reply.answer.baud});
    }
    // land() looks only at the front, so the earliest arrival must be there, and a late answer may
    // have been queued ahead of a quicker one. Equal arrivals keep the order of their requests.
    std::stable_sort(in_flight_.begin(), in_flight_.end(),
                     [](const InFlight& a, const InFlight& b) { return a.arrival < b.arrival; });
}

void SimulatedPort::discard_input() {
    require_usable();
    note(PortAction::discard_input);
    // Landing first makes the discard cover all that has arrived by now; answers still in flight
    // survive it and land later.
    land();
    input_.clear();
}

void SimulatedPort::discard_output() {
    require_usable();
    note(PortAction::discard_output);
}

void SimulatedPort::set_line(LineEvent::Line line, bool asserted) {
    require_usable();
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (core_.refuse_lines)
        throw ModemLinesRefused(QStringLiteral("Inappropriate ioctl for device"));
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
        // The lock ends with this block because land() and note() below take the same mutex.
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (core_.refuse_rate)
            throw SerialError(QStringLiteral("Invalid argument"));
    }
    if (baudrate <= 0)
        throw SerialError(QStringLiteral("Invalid baud rate value"));
    land(); // what arrived before the switch was decoded at the old rate
    note(PortAction::set_rate, baudrate);
    baudrate_ = baudrate;
}

void SimulatedPort::wait_for(std::chrono::milliseconds duration) {
    throw_if_cancelled();
    pass_until(now() + duration);
    land();
}

void SimulatedPort::close() {
    if (!open_)
        return;
    open_ = false;
    input_.clear();
    in_flight_.clear();
    std::lock_guard<std::mutex> lock(core_.mutex);
    core_.note(PortAction::close);
    core_.port_open = false;
    core_.file_lock.reset(); // another program may take the chip now
}
