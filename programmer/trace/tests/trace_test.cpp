// The frame trace never holds up the program, whoever reads its output.
//
// Each case starts this executable again as a child with --child <case>, its standard output
// connected to a pipe or file that the test holds, and talks to it over standard input and
// standard error. The child sends trace lines shaped like frame lines (numbered, so the test can
// tell which arrived whole).

#include "trace/TraceWriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

const char* const CHILD_FLAG = "--child";
constexpr int BOUND_MS = 20000;

// A trace line as long as the largest frame's (a flash request: 529 bytes as hex), numbered.
QByteArray numbered_line(int n) {
    return "send Packed Value : b'" + QByteArray::number(n).rightJustified(8, '0') +
           QByteArray(1050, 'a') + "'";
}

const QRegularExpression whole_line(QStringLiteral("^send Packed Value : b'(\\d{8})a{1050}'$"));
const QRegularExpression notice_line(
    QStringLiteral("^trace: (\\d+) lines dropped while the output was not being read$"));

// ---- the child ----

void tell_parent(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
}

void wait_for_parent() {
    char go = 0;
    (void)::read(STDIN_FILENO, &go, 1);
}

int run_child(const char* which, int lines) {
    const QByteArray mode(which);
    if (mode == "stderr")
        trace::set_destination(trace::Destination::standard_error);
    if (mode == "off")
        trace::set_destination(trace::Destination::off);
    for (int n = 0; n < lines; ++n)
        trace::line(numbered_line(n));
    tell_parent("sent");
    if (mode == "hold")
        wait_for_parent(); // the parent reads the file while this process still runs
    if (mode == "drain")
        trace::flush(std::chrono::milliseconds(BOUND_MS));
    return 0;
}

// ---- the test's side ----

// A child whose standard output is `out_fd` (a pipe's write end or a file), set up in the child
// between fork and exec.
class TracedChild : public QProcess {
public:
    explicit TracedChild(int out_fd) : out_fd_(out_fd) {}

protected:
    void setupChildProcess() override { ::dup2(out_fd_, STDOUT_FILENO); }

private:
    int out_fd_;
};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        close_write();
        if (read_end >= 0)
            ::close(read_end);
    }
    // Writes line ends until the pipe takes no more; returns how many.
    int fill() {
        const int flags = ::fcntl(write_end, F_GETFL);
        if (flags < 0 || ::fcntl(write_end, F_SETFL, flags | O_NONBLOCK) < 0)
            return -1;
        int written = 0;
        while (::write(write_end, "\n", 1) == 1)
            ++written;
        const bool full = errno == EAGAIN;
        ::fcntl(write_end, F_SETFL, flags);
        return full ? written : -1;
    }
    void close_write() {
        if (write_end >= 0)
            ::close(write_end);
        write_end = -1;
    }
    // Everything until the last writer is gone, waiting at most BOUND_MS for each piece.
    QByteArray read_all() const {
        QByteArray all;
        for (;;) {
            pollfd in{read_end, POLLIN, 0};
            if (::poll(&in, 1, BOUND_MS) <= 0)
                return all + "\n<no end of output>";
            char buffer[65536];
            const ssize_t n = ::read(read_end, buffer, sizeof buffer);
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<int>(n));
        }
    }
};

void start(TracedChild& child, const char* mode, int lines) {
    child.setReadChannel(QProcess::StandardError); // standard output is not the process's pipe
    child.start(
        QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(CHILD_FLAG), QString::fromLatin1(mode), QString::number(lines)});
    ASSERT_TRUE(child.waitForStarted(BOUND_MS)) << "the child never started";
}

void expect_sent(TracedChild& child) {
    QByteArray said;
    for (;;) {
        said += child.readAllStandardError();
        if (said.contains("sent\n"))
            return;
        ASSERT_TRUE(child.waitForReadyRead(BOUND_MS))
            << "the child never finished sending its trace lines";
    }
}

void expect_clean_exit(TracedChild& child) {
    ASSERT_TRUE(child.waitForFinished(BOUND_MS))
        << "the child never ended: its trace held it up while nobody read the output";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

// The output split into lines; the last element is what followed the last line end.
QList<QByteArray> lines_of(const QByteArray& output) {
    return output.split('\n');
}

TEST(Trace, AReaderThatStopsReadingHoldsUpNothing) {
    Pipe out; // never read until the child has ended
    ASSERT_GE(out.read_end, 0);
    TracedChild child(out.write_end);
    start(child, "exit", 5000); // some 5 MB of trace: far beyond what a pipe holds
    expect_sent(child);
    expect_clean_exit(child);
}

TEST(Trace, LinesBeyondTheQueueAreCountedOnceTheReaderCatchesUp) {
    const int sent = 5000;
    Pipe out;
    ASSERT_GE(out.read_end, 0);
    // The pipe is full before the child starts, so its writer cannot take a single line off the
    // queue until the reader catches up: however the threads are scheduled, the lines beyond the
    // queue make one episode of dropping.
    const int filler = out.fill();
    ASSERT_GT(filler, 0);
    TracedChild child(out.write_end);
    start(child, "drain", sent);
    expect_sent(child); // every line handed over while nobody read
    out.close_write();
    const QByteArray output = out.read_all(); // now the reader catches up
    ASSERT_EQ(output.left(filler), QByteArray(filler, '\n'));
    const QList<QByteArray> lines = lines_of(output.mid(filler));
    expect_clean_exit(child);

    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QByteArray()) << "the output ends in the middle of a line";
    int whole = 0;
    int dropped = 0;
    int notices = 0;
    int last_number = -1;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QString text = QString::fromLatin1(lines[i]);
        const QRegularExpressionMatch frame = whole_line.match(text);
        const QRegularExpressionMatch notice = notice_line.match(text);
        if (frame.hasMatch()) {
            const int number = frame.captured(1).toInt();
            EXPECT_GT(number, last_number) << "lines out of order";
            last_number = number;
            ++whole;
        } else if (notice.hasMatch()) {
            dropped += notice.captured(1).toInt();
            ++notices;
        } else {
            ADD_FAILURE() << "a broken line: " << lines[i].left(80).constData();
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(whole + dropped, sent);
    // The writer takes one line off the queue and then waits on the full pipe until the reader
    // catches up; when it takes it depends on scheduling. Taken before the queue filled: the
    // queue's QUEUE_LINES lines and the one being written arrive, and one notice. Taken while
    // lines were being dropped: the room it made ends a first episode, whose notice takes a
    // place in the queue, and a second episode follows. Taken after the last line was sent:
    // the QUEUE_LINES lines and one notice. The queue never held more or fewer.
    EXPECT_TRUE(notices == 1 || notices == 2) << notices << " notices";
    EXPECT_GE(static_cast<std::size_t>(whole), trace::QUEUE_LINES);
    EXPECT_LE(static_cast<std::size_t>(whole + notices), trace::QUEUE_LINES + 2);
}

TEST(Trace, ToAFileEveryLineIsThereWholeAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = dir.filePath(QStringLiteral("trace.txt")).toLocal8Bit();
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    TracedChild child(file);
    start(child, "hold", 3);
    expect_sent(child);
    // The child still runs: nothing may wait in a buffer until it exits.
    QFile written(QString::fromLocal8Bit(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray content = written.readAll();
    child.write("g");
    expect_clean_exit(child);
    ::close(file);
    EXPECT_EQ(content, numbered_line(0) + '\n' + numbered_line(1) + '\n' + numbered_line(2) + '\n');
}

struct DestinationCase {
    const char* mode;
    bool on_stdout;
    bool on_stderr;
};

TEST(Trace, OneCallChoosesTheStream) {
    for (const DestinationCase& c :
         {DestinationCase{"stdout", true, false}, DestinationCase{"stderr", false, true},
          DestinationCase{"off", false, false}}) {
        Pipe out;
        ASSERT_GE(out.read_end, 0);
        TracedChild child(out.write_end);
        start(child, c.mode, 2);
        expect_clean_exit(child);
        out.close_write();
        const QByteArray stdout_text = out.read_all();
        const QByteArray stderr_text = child.readAllStandardError();
        const QByteArray first = numbered_line(0) + '\n';
        EXPECT_EQ(stdout_text.contains(first), c.on_stdout) << c.mode;
        EXPECT_EQ(stderr_text.contains(first), c.on_stderr) << c.mode;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], CHILD_FLAG) == 0)
        return run_child(argv[2], std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
