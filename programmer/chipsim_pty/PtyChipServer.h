#pragma once
// A simulated chip served on a pseudo-terminal: the host opens the slave side like any serial port
// (QSerialPort, the kernel's tty layer, termios rate changes) and talks to the chip's bootloader.
//
// - The rate: before the chip hears a batch of bytes, the server reads the rate the host has set on
//   its side of the terminal. A host at another rate than the chip is not understood, and an
//   answer that finds the host switched to another rate by the time it arrives is lost, as on a
//   real line (reported on standard error as a breach).
// - Pacing: an answer leaves when the chip's timing (ChipTiming: the request's line time, the
//   chip's programming or erase time, the answer's line time) says it has arrived. A chip made
//   with ChipTiming::instant() answers at once.
// - Breaches of the link's contract that the chip records are written to standard error, one line
//   each, starting "kelvo-chipsim: breach: ".
// - The port vanishing: once the chip's port has vanished, the server lets the host take the
//   answers already on their way, then closes the terminal. The host's next read or write fails.
// - Modem lines: a pseudo-terminal has none; with a socket directory the modem-line shim in the
//   host process reports each DTR/RTS change, which reaches the chip before the host's ioctl
//   returns.
// - Bytes the host does not read pile up in its input queue; once that is full, further answer
//   bytes are lost, as on a real UART whose receiver overflows.
//
// Single-threaded: run() serves until the stop descriptor becomes readable or the port vanished.

#include "chipsim/SimulatedChip.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

class PtyChipServer {
public:
    // Opens a pseudo-terminal for `chip`. Throws std::runtime_error with the system's text.
    explicit PtyChipServer(std::shared_ptr<SimulatedChip> chip);
    ~PtyChipServer();
    PtyChipServer(const PtyChipServer&) = delete;
    PtyChipServer& operator=(const PtyChipServer&) = delete;

    // The device the host opens, e.g. /dev/pts/7.
    QString device_path() const { return device_path_; }
    // Listens in `dir` for the modem-line shim, on a socket named after the terminal's number.
    // Throws std::runtime_error with the system's text.
    void listen_for_modem_lines(const QString& dir);

    enum class End { stopped, vanished };
    // Serves the host until `stop_fd` is readable (stopped) or the port has vanished.
    End run(int stop_fd);

private:
    using Clock = std::chrono::steady_clock;
    struct Outgoing {
        Clock::time_point due;
        QByteArray bytes;
        int baud; // the rate the answer travels at
    };

    void receive_from_host();
    void send_due_answers();
    void accept_modem_client();
    // false when the client went away.
    bool serve_modem_client(int fd);
    bool host_has_taken_everything() const;
    bool port_vanished();
    void report_breaches();
    void close_terminal();

    std::shared_ptr<SimulatedChip> chip_;
    // The chip's own port, for what a line carries besides bytes: the modem lines, and whether
    // the adapter is still there.
    std::unique_ptr<SerialPort> port_;
    int master_ = -1;
    int slave_ = -1; // held open so the terminal outlives the host's closes and reopens
    QString device_path_;
    int modem_listener_ = -1;
    QString modem_socket_path_;
    std::vector<int> modem_clients_;

    std::deque<Outgoing> outgoing_;
    Clock::time_point last_due_{}; // when the latest answer has fully arrived
    bool vanished_ = false;
    bool dtr_ = false; // the modem lines as the shim last set them
    bool rts_ = false;
};
