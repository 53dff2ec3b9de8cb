#pragma once
// The frame trace: one line per frame sent or received, for a human or a script reading the
// program's output. A trace line must never hold up a job, whoever reads (or stops reading) the
// other end of the output.
//
// Choosing where the trace goes, one call at start-up, before any job runs:
//   trace::set_destination(trace::Destination::standard_error); // kelvo-flash: keep stdout clean
//   trace::set_destination(trace::Destination::off);            // no trace at all
// The default is standard output, as the window has it.
//
// How a line travels:
// - To a regular file, it is written at once, whole, in one write() (prompt also when redirected
//   to a file: nothing waits in a stdio buffer until exit).
// - To anything that can block (a pipe, a terminal, a socket), it is queued and a writer thread
//   writes it whole as soon as the reader takes it. The queue holds QUEUE_LINES lines; lines
//   beyond that are dropped and counted, and once the reader has caught up one line says how many
//   were lost: "trace: <n> lines dropped while the output was not being read".
// - At exit, what is still queued gets a short grace (EXIT_GRACE) to drain, then is dropped: a
//   reader that stopped reading never keeps the program alive.
//
// Thread-safety: every function may be called from any thread.

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace trace {

enum class Destination { standard_output, standard_error, off };

// Where lines go from now on. Lines already queued go where the destination is when they are
// written.
void set_destination(Destination destination);
Destination destination();

// Whether lines go anywhere: a caller whose line costs work to build asks first, so that a
// trace that is off costs nothing per frame.
bool enabled();

// Sends one trace line (`text` without its line end). Never blocks on the output.
void line(const QByteArray& text);

// While one lives, every line sent from the thread that made it starts with "<label>: ", so the
// trace of several boards at once says which board each frame belongs to. Labels do not nest.
class ThreadLabel {
public:
    explicit ThreadLabel(const QByteArray& label);
    ~ThreadLabel();
    ThreadLabel(const ThreadLabel&) = delete;
    ThreadLabel& operator=(const ThreadLabel&) = delete;
};

// Waits up to `limit` until every line sent so far has been written (or dropped); returns whether
// that happened. For a program that wants its trace out before it reports something else.
bool flush(std::chrono::milliseconds limit);

constexpr std::size_t QUEUE_LINES = 1024;
constexpr std::chrono::milliseconds EXIT_GRACE{200};

} // namespace trace

// The machinery behind trace::line, on one file descriptor chosen per line. Tests make their own
// on a pipe they control.
class TraceWriter {
public:
    // `fd_for_line` names the descriptor to write to at the moment a line is written: 1 or 2, or
    // -1 to drop it.
    TraceWriter(int (*fd_for_line)(), std::size_t capacity, std::chrono::milliseconds exit_grace);
    // Gives queued lines `exit_grace` to drain, then drops the rest and ends the writer thread.
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    void line(const QByteArray& text);
    bool flush(std::chrono::milliseconds limit);

    // The text of the line that reports `count` dropped lines.
    static QByteArray dropped_notice(std::size_t count);

private:
    void run();
    bool drained() const; // with mutex_ held
    // Writes all of `bytes` to `fd`, waiting in short slices while the output is full. Returns
    // false when the writer was told to give up first.
    bool write_whole(int fd, const QByteArray& bytes);

    int (*fd_for_line_)();
    const std::size_t capacity_;
    const std::chrono::milliseconds exit_grace_;

    std::mutex mutex_;
    std::condition_variable work_;    // a line was queued, or the writer should stop
    std::condition_variable drained_; // the queue ran empty
    std::deque<QByteArray> queue_;
    std::size_t dropped_ = 0; // lines lost since the last notice
    bool writing_ = false;    // the writer holds a line outside the queue
    bool stopping_ = false;
    std::atomic<bool> give_up_{false}; // the exit grace ran out: drop what is left
    std::thread thread_;
};
