// The trace queue's bound and its notice, on a writer of the test's own over a pipe. The writer
// thread asks for its descriptor before each line it writes; here that call waits at a gate the
// test opens line by line, so the test knows exactly what the writer holds and what is queued.

#include "trace/TraceWriter.h"

#include <QByteArray>
#include <QList>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t CAPACITY = 5;
constexpr std::chrono::seconds BOUND(20);

// What the writer thread may write: `permits` more lines, then it waits. `arrivals` counts the
// lines it has come to write.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id test_thread;
    int fd = -1;
    long permits = 0;
    long arrivals = 0;

    void allow(long lines) {
        std::lock_guard<std::mutex> lock(mutex);
        permits += lines;
        changed.notify_all();
    }
    // Until the writer has come to its `n`-th line (and holds it, unless permitted).
    bool wait_for_arrivals(long n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, BOUND, [&] { return arrivals >= n; });
    }
};
Gate gate;

int gated_fd() {
    if (std::this_thread::get_id() == gate.test_thread)
        return gate.fd; // line() asks too, under the writer's lock: never held up
    std::unique_lock<std::mutex> lock(gate.mutex);
    ++gate.arrivals;
    gate.changed.notify_all();
    gate.changed.wait(lock, [] { return gate.permits > 0; });
    --gate.permits;
    return gate.fd;
}

class TraceQueue : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = fds[0];
        gate.fd = fds[1];
        gate.test_thread = std::this_thread::get_id();
        gate.permits = 0;
        gate.arrivals = 0;
    }
    void TearDown() override {
        gate.allow(1000000);
        writer.reset();
        ::close(gate.fd);
        ::close(read_end);
    }
    // What the pipe holds now, as lines.
    QList<QByteArray> take_lines() const {
        QByteArray all;
        for (;;) {
            pollfd in{read_end, POLLIN, 0};
            if (::poll(&in, 1, 0) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(read_end, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<int>(n));
        }
        QList<QByteArray> lines = all.split('\n');
        EXPECT_EQ(lines.takeLast(), QByteArray()) << "a line cut short";
        return lines;
    }
    static QByteArray text(const char* prefix, int n) { return prefix + QByteArray::number(n); }
    static QByteArray notice(int n) { return TraceWriter::dropped_notice(n).chopped(1); }

    std::unique_ptr<TraceWriter> writer =
        std::make_unique<TraceWriter>(&gated_fd, CAPACITY, std::chrono::milliseconds(100));
    int read_end = -1;
};

// The writer holds one line; the queue takes exactly CAPACITY more, the rest are counted. Once the
// reader catches up, one notice gives the count, after the lines that were kept; a second episode
// counts from zero again.
TEST_F(TraceQueue, HoldsItsBoundThenCountsWhatItDropsOncePerEpisode) {
    const struct {
        const char* prefix;
        int dropped;
    } episodes[] = {{"a", 3}, {"b", 1}, {"c", 7}};
    long arrivals = 0;
    for (const auto& e : episodes) {
        SCOPED_TRACE(e.prefix);
        writer->line(text(e.prefix, 0));
        ASSERT_TRUE(gate.wait_for_arrivals(++arrivals)) << "the writer never took the line";
        const int sent = 1 + static_cast<int>(CAPACITY) + e.dropped;
        for (int n = 1; n < sent; ++n)
            writer->line(text(e.prefix, n));
        EXPECT_FALSE(writer->flush(std::chrono::milliseconds(20))) << "drained while held";

        gate.allow(1000000);
        ASSERT_TRUE(writer->flush(BOUND)) << "never drained once the reader caught up";
        QList<QByteArray> expected;
        for (int n = 0; n <= static_cast<int>(CAPACITY); ++n)
            expected << text(e.prefix, n);
        expected << notice(e.dropped);
        EXPECT_EQ(take_lines(), expected);

        // Closed again for the next episode: every line and the notice have come through.
        std::lock_guard<std::mutex> lock(gate.mutex);
        arrivals = gate.arrivals;
        gate.permits = 0;
    }
}

// Room that frees up while lines are being dropped lets the notice in first, in the place of the
// lines it stands for, and the line that found the room after it.
TEST_F(TraceQueue, TheNoticeTakesThePlaceOfTheDroppedLines) {
    writer->line(text("x", 0));
    ASSERT_TRUE(gate.wait_for_arrivals(1));
    for (int n = 1; n <= static_cast<int>(CAPACITY) + 2; ++n)
        writer->line(text("x", n)); // x6 and x7 dropped
    gate.allow(2);                  // x0 and x1 written; the writer holds x2
    ASSERT_TRUE(gate.wait_for_arrivals(3));
    writer->line(text("y", 0)); // room for the notice and this line
    gate.allow(1000000);
    ASSERT_TRUE(writer->flush(BOUND));
    const QList<QByteArray> expected{text("x", 0), text("x", 1), text("x", 2), text("x", 3),
                                     text("x", 4), text("x", 5), notice(2),    text("y", 0)};
    EXPECT_EQ(take_lines(), expected);
}

} // namespace
