#include "chipsim_pty/PtyChipServer.h"

#include "chipsim_pty/line_rate.h"
#include "chipsim_pty/modem_line_message.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int READ_CHUNK = 4096;
// After the port vanished, the last answer is given this long to reach the host's input queue
// before an empty queue counts as taken.
constexpr std::chrono::milliseconds HAND_OVER_TIME(5);
// A timed wait wakes late by the time a sleeping thread takes to be scheduled again, tens of
// microseconds and more on a virtual machine: the wait for an answer's due time ends this much
// early, and the rest is spun, so that the answer goes out on time, not later than a chip's.
constexpr std::chrono::microseconds SPIN_BEFORE_DUE(150);

// Reads errno, so nothing may disturb it between the failed call and this one. A failure found
// without a system call sets errno first, as the length check in listen_for_modem_lines does.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Leaves -1 behind, so closing twice is harmless: close_terminal runs at the end of a vanished
// session and again from the destructor.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Raw 8N1 at the bootloader's first rate, what a host finds before it sets anything itself.
void make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        fail("tcgetattr");
    // Without raw mode the line discipline would translate bytes in the binary frames and echo the
    // chip's answers back to the master as if the host had sent them.
    cfmakeraw(&settings);
    cfsetspeed(&settings, B921600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        fail("tcsetattr");
}

} // namespace

PtyChipServer::PtyChipServer(std::shared_ptr<SimulatedChip> chip) : chip_(std::move(chip)) {
    // O_NONBLOCK is what ends the read loop in receive_from_host, and what makes a write to a full
    // input queue drop bytes instead of stalling the server.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0)
        fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name))
        fail("pseudo-terminal");
    device_path_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        fail(name);
    make_raw(slave_);
    port_ = chip_->open(bootloader::DEFAULT_BAUD, std::chrono::milliseconds(0));
}

PtyChipServer::~PtyChipServer() {
    close_terminal();
}

void PtyChipServer::listen_for_modem_lines(const QString& dir) {
    // The last part of the device path names the socket: /dev/pts/7 with the directory /tmp/lines
    // gives /tmp/lines/7.
    const QString path = dir + QLatin1Char('/') + device_path_.section(QLatin1Char('/'), -1);
    const QByteArray native = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays free for the terminating zero that address{} supplies: sun_path has 108 bytes
    // on Linux, so a path of 107 bytes fits and one of 108 is refused.
    if (native.size() >= static_cast<int>(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        fail(native.constData());
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    modem_listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (modem_listener_ < 0)
        fail("socket");
    ::unlink(native.constData()); // a server that ended without cleaning up left it
    if (bind(modem_listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(modem_listener_, 8) != 0)
        fail(native.constData());
    // Set last, so that close_terminal removes no file that this server has not bound.
    modem_socket_path_ = path;
}

void PtyChipServer::receive_from_host() {
    char buffer[READ_CHUNK];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all taken
        const Clock::time_point now = Clock::now();
        // A rate of 0 or the -1 of a failed query counts as the default, so the chip is given a
        // positive rate.
        int rate = line_rate(master_);
        if (rate <= 0)
            rate = bootloader::DEFAULT_BAUD;
        const QVector<ChipReply> replies =
            chip_->serve(QByteArray(buffer, static_cast<int>(n)), rate);
        report_breaches();
        for (const ChipReply& reply : replies) {
            // Keeps the due times from running backwards: if the last answer is due at 30 ms and a
            // new one would be ready at 15 ms, the new one is moved to 30 ms. The front of the
            // queue is therefore the earliest, and run and send_due_answers look no further.
            last_due_ = std::max(last_due_, now + reply.ready);
            outgoing_.push_back({last_due_, reply.bytes, reply.baud});
        }
        // Checked after the replies are queued, so the answers given before the port vanished
        // still go out.
        if (port_vanished()) {
            vanished_ = true; // what the host sends from now on reaches no chip
            return;
        }
    }
}

bool PtyChipServer::port_vanished() {
    try {
        port_->discard_output(); // the one operation with no effect on the chip
        return false;
    } catch (const SerialError&) {
        return true;
    }
}

void PtyChipServer::report_breaches() {
    for (const QString& breach : chip_->take_breaches())
        std::fprintf(stderr, "kelvo-chipsim: breach: %s\n", breach.toLocal8Bit().constData());
}

void PtyChipServer::send_due_answers() {
    if (!outgoing_.empty() && outgoing_.front().due <= Clock::now() + SPIN_BEFORE_DUE)
        while (Clock::now() < outgoing_.front().due) {
        }
    while (!outgoing_.empty() && outgoing_.front().due <= Clock::now()) {
        const Outgoing& answer = outgoing_.front();
        const int host_rate = line_rate(master_);
        if (host_rate > 0 && host_rate != answer.baud) {
            std::fprintf(stderr,
                         "kelvo-chipsim: breach: an answer of %d bytes at %d baud arrived after "
                         "the host had switched to %d baud; the host lost it\n",
                         answer.bytes.size(), answer.baud, host_rate);
        } else {
            // Whatever does not fit the host's full input queue is lost, as on an overrun UART.
            (void)::write(master_, answer.bytes.constData(),
                          static_cast<size_t>(answer.bytes.size()));
        }
        outgoing_.pop_front();
    }
}

void PtyChipServer::accept_modem_client() {
    const int client = accept4(modem_listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // A new client first learns the current state of both lines; one that can't be sent this byte
    // is not kept.
    const unsigned char state =
        (dtr_ ? KELVO_MODEM_STATE_DTR : 0) | (rts_ ? KELVO_MODEM_STATE_RTS : 0);
    if (send(client, &state, 1, MSG_NOSIGNAL) == 1)
        modem_clients_.push_back(client);
    else
        ::close(client);
}

bool PtyChipServer::serve_modem_client(int fd) {
    kelvo_modem_message message{};
    // A client that closed its end yields 0 bytes, which ends it here like a short message. The
    // caller closes the descriptor on false.
    if (recv(fd, &message, sizeof message, MSG_WAITALL) != static_cast<ssize_t>(sizeof message))
        return false;
    try {
        // dtr_ and rts_ are assigned before the port is called, so they hold the requested state
        // even when the port throws.
        if (message.line == KELVO_MODEM_LINE_DTR)
            port_->set_dtr(dtr_ = message.asserted != 0);
        else if (message.line == KELVO_MODEM_LINE_RTS)
            port_->set_rts(rts_ = message.asserted != 0);
        else
            return false;
    } catch (const SerialError&) {
        return false; // vanished: the shim reports the line as unsettable
    }
    // Sent after the port has taken the change, so a client that waits for it knows the chip has
    // seen the new line state.
    const unsigned char ack = KELVO_MODEM_ACK;
    return send(fd, &ack, 1, MSG_NOSIGNAL) == 1;
}

bool PtyChipServer::host_has_taken_everything() const {
    // With the last answer due at 100 ms, the input queue is not consulted before 105 ms. If
    // nothing was ever queued, last_due_ is the clock's epoch and there is no wait.
    if (!outgoing_.empty() || Clock::now() < last_due_ + HAND_OVER_TIME)
        return false;
    int waiting = 0;
    // FIONREAD on the slave counts the bytes the host has not read yet. A failed query counts as
    // taken, so the end is not held up by it.
    return ioctl(slave_, FIONREAD, &waiting) != 0 || waiting == 0;
}

void PtyChipServer::close_terminal() {
    for (int& client : modem_clients_)
        close_fd(client);
    modem_clients_.clear();
    close_fd(modem_listener_);
    if (!modem_socket_path_.isEmpty())
        ::unlink(modem_socket_path_.toLocal8Bit().constData());
    modem_socket_path_.clear();
    port_.reset();
    close_fd(slave_);
    // Closing the master hangs up the terminal for a host that still has the slave open.
    close_fd(master_);
}

PtyChipServer::End PtyChipServer::run(int stop_fd) {
    for (;;) {
        if (vanished_ && host_has_taken_everything()) {
            close_terminal();
            return End::vanished;
        }
        std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {master_, POLLIN, 0}};
        if (modem_listener_ >= 0)
            fds.push_back({modem_listener_, POLLIN, 0});
        for (int client : modem_clients_)
            fds.push_back({client, POLLIN, 0});

        timespec timeout{};
        timespec* wait = nullptr;
        if (!outgoing_.empty() || vanished_) {
            const Clock::time_point until = !outgoing_.empty()
                                                ? outgoing_.front().due - SPIN_BEFORE_DUE
                                                : Clock::now() + std::chrono::milliseconds(1);
            const auto left = std::max<Clock::duration>(until - Clock::now(), {});
            timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
            timeout.tv_nsec = (left % std::chrono::seconds(1)).count();
            wait = &timeout;
        }
        if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR)
            fail("ppoll");

        if (fds[0].revents)
            return End::stopped;
        if (fds[1].revents & POLLIN) {
            if (vanished_) { // the host went on after the port vanished: it finds it gone
                close_terminal();
                return End::vanished;
            }
            receive_from_host();
        }
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN))
            usleep(10000); // not expected while the slave is held open; never spin on it
        const size_t first_client = modem_listener_ >= 0 ? 3 : 2;
        std::vector<int> staying;
        for (size_t i = first_client; i < fds.size(); ++i) {
            if (fds[i].revents && !serve_modem_client(fds[i].fd))
                ::close(fds[i].fd);
            else
                staying.push_back(fds[i].fd);
        }
        modem_clients_ = staying;
        if (modem_listener_ >= 0 && (fds[2].revents & POLLIN))
            accept_modem_client();
        send_due_answers();
    }
}
