#include "trace/TraceWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the writer waits for a full output before it looks again whether it must give up.
constexpr int WAIT_SLICE_MS = 20;

bool is_regular_file(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// A regular file never makes a writer wait, so its lines need no queue.
bool write_to_file(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<trace::Destination> chosen{trace::Destination::standard_output};

int chosen_fd() {
    switch (chosen.load()) {
    case trace::Destination::standard_output:
        return STDOUT_FILENO;
    case trace::Destination::standard_error:
        return STDERR_FILENO;
    case trace::Destination::off:
        break;
    }
    return -1;
}

TraceWriter& program_trace() {
    static TraceWriter writer(&chosen_fd, trace::QUEUE_LINES, trace::EXIT_GRACE);
    return writer;
}

thread_local QByteArray thread_prefix; // "<label>: " while a ThreadLabel lives on this thread

} // namespace

namespace trace {

void set_destination(Destination destination) {
    chosen.store(destination);
}

Destination destination() {
    return chosen.load();
}

bool enabled() {
    return chosen.load() != Destination::off;
}

void line(const QByteArray& text) {
    if (!enabled())
        return;
    program_trace().line(thread_prefix.isEmpty() ? text : thread_prefix + text);
}

ThreadLabel::ThreadLabel(const QByteArray& label) {
    thread_prefix = label + QByteArrayLiteral(": ");
}

ThreadLabel::~ThreadLabel() {
    thread_prefix.clear();
}

bool flush(std::chrono::milliseconds limit) {
    return program_trace().flush(limit);
}

} // namespace trace

TraceWriter::TraceWriter(int (*fd_for_line)(), std::size_t capacity,
                         std::chrono::milliseconds exit_grace)
    : fd_for_line_(fd_for_line), capacity_(capacity), exit_grace_(exit_grace) {
    thread_ = std::thread([this] { run(); });
}

TraceWriter::~TraceWriter() {
    flush(exit_grace_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        give_up_ = true;
    }
    work_.notify_all();
    thread_.join();
}

QByteArray TraceWriter::dropped_notice(std::size_t count) {
    return "trace: " + QByteArray::number(static_cast<qulonglong>(count)) +
           " lines dropped while the output was not being read\n";
}

void TraceWriter::line(const QByteArray& text) {
    const QByteArray whole = text + '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = fd_for_line_();
    if (fd < 0)
        return;
    if (queue_.empty() && !writing_ && dropped_ == 0 && is_regular_file(fd)) {
        // Written under the lock, so no queued line can overtake it or be overtaken.
        (void)write_to_file(fd, whole);
        return;
    }
    if (queue_.size() >= capacity_) {
        ++dropped_;
        return;
    }
    if (dropped_ > 0) {
        // The reader has made room again: say what it missed, in its place in the sequence.
        queue_.push_back(dropped_notice(dropped_));
        dropped_ = 0;
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return;
        }
    }
    queue_.push_back(whole);
    work_.notify_one();
}

bool TraceWriter::drained() const {
    return queue_.empty() && !writing_ && dropped_ == 0;
}

bool TraceWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return drained_.wait_for(lock, limit, [this] { return drained(); });
}

void TraceWriter::run() {
    // A reader that went away must cost this thread a line, never the process its life.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0 || stopping_; });
        QByteArray next;
        if (!queue_.empty()) {
            next = std::move(queue_.front());
            queue_.pop_front();
        } else if (dropped_ > 0) {
            next = dropped_notice(dropped_);
            dropped_ = 0;
        } else {
            return; // stopping, nothing left
        }
        writing_ = true;
        lock.unlock();
        const int fd = fd_for_line_();
        const bool written = fd < 0 || write_whole(fd, next);
        lock.lock();
        writing_ = false;
        if (!written) {
            queue_.clear();
            dropped_ = 0;
        }
        if (drained())
            drained_.notify_all();
        if (!written)
            return;
    }
}

bool TraceWriter::write_whole(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        if (give_up_.load())
            return false;
        pollfd output{fd, POLLOUT, 0};
        const int ready = ::poll(&output, 1, WAIT_SLICE_MS);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return true; // the output is gone: the line is lost, the trace goes on
        // At most PIPE_BUF at a time: a pipe that polled writable takes that much without waiting.
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(left, PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return true;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
