// Closing the window while a job is still connecting to a chip that answers late: nothing more
// reaches the chip after the close, and the process ends without waiting out the chip's read
// timeouts.
//
// The scenario runs as the real program does (QApplication, window, event loop until the window
// closes) in a child process, this executable started with --close-while-connecting <job>. Its
// standard output (the frame trace) is a pipe the test never reads. The chip is the simulated one
// behind a line that takes real time, as a real port does: a read the chip leaves unanswered waits
// out its whole timeout. The child reports on standard error what the chip received.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"
#include "chipsim/SimulatedChip.h"
#include "close_prompt.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char* const CHILD_FLAG = "--close-while-connecting";
constexpr int BOUND_MS = 60000;

// The simulated chip behind a line that takes real time: where the chip does not answer, the read
// waits out its timeout in real time, in slices, giving up when its token is cancelled, exactly
// as the real backend does. Everything else passes through to the chip's own port.
class RealTimeLine final : public SerialPort {
public:
    RealTimeLine(std::unique_ptr<SerialPort> chip_port, std::chrono::milliseconds read_timeout)
        : chip_port_(std::move(chip_port)), read_timeout_(read_timeout) {}

    QByteArray read(int count) override {
        throw_if_cancelled();
        QByteArray got = chip_port_->read(count);
        if (got.size() < count)
            sleep_unless_cancelled(read_timeout_);
        return got;
    }
    void write(const QByteArray& data) override {
        throw_if_cancelled();
        chip_port_->write(data);
    }
    void discard_input() override {
        throw_if_cancelled();
        chip_port_->discard_input();
    }
    void discard_output() override {
        throw_if_cancelled();
        chip_port_->discard_output();
    }
    void set_dtr(bool asserted) override {
        throw_if_cancelled();
        chip_port_->set_dtr(asserted);
    }
    void set_rts(bool asserted) override {
        throw_if_cancelled();
        chip_port_->set_rts(asserted);
    }
    void set_baudrate(int baudrate) override {
        throw_if_cancelled();
        chip_port_->set_baudrate(baudrate);
    }
    int baudrate() const override { return chip_port_->baudrate(); }
    void set_read_timeout(std::chrono::milliseconds timeout) override {
        read_timeout_ = timeout;
        chip_port_->set_read_timeout(timeout);
    }
    std::chrono::milliseconds read_timeout() const override { return read_timeout_; }
    void wait_for(std::chrono::milliseconds duration) override {
        sleep_unless_cancelled(duration);
        chip_port_->wait_for(duration);
    }
    void close() override { chip_port_->close(); }
    bool is_open() const override { return chip_port_->is_open(); }

private:
    std::unique_ptr<SerialPort> chip_port_;
    std::chrono::milliseconds read_timeout_;
};

int run_child(int argc, char** argv, const QString& dir, const QByteArray& job) {
    QApplication app(argc, argv);
    QDir::setCurrent(dir);
    {
        QFile image(QStringLiteral("app.bin"));
        if (!image.open(QIODevice::WriteOnly))
            return 3;
        image.write(QByteArray(4096, '\x5a'));
    }
    auto chip = SimulatedChip::create();
    chip->add_fault(fault_on(bootloader::CMD_SYNC, ResponseFault::late_answer));
    std::atomic<bool> connecting{false};
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd == bootloader::CMD_SYNC)
            connecting = true;
    });
    VirtualPortRegistration port(
        QStringLiteral("SIM-LATE"), [chip](int baudrate, std::chrono::milliseconds timeout) {
            return std::unique_ptr<SerialPort>(
                std::make_unique<RealTimeLine>(chip->open(baudrate, timeout), timeout));
        });

    KelvoProgrammer window;
    window.checkBox_file1->setChecked(true);
    window.lineEdit_file1->setText(QStringLiteral("app.bin"));
    window.portComboBox->showPopup();
    window.portComboBox->hidePopup();
    window.portComboBox->setCurrentText(QStringLiteral("SIM-LATE"));
    window.show();

    QTimer::singleShot(0, &window, [&] {
        if (job == "erase")
            window.pushButton_erase->click();
        else
            window.downloadButton->click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (connecting) {
            poll.stop();
            const auto asked = answer_next_question(QMessageBox::Yes); // stop it and close
            window.close(); // the job now waits for the chip's late answer to its SYNC
        }
    });
    poll.start(1);
    const int rc = app.exec();

    QByteArray received;
    for (int cmd : chip->received_commands())
        received += QByteArray::number(cmd) + ' ';
    std::fprintf(stderr, "received: %s\n", received.trimmed().constData());
    return rc;
}

// A child whose standard output is the write end of a pipe the test never reads.
class ChildWithStalledOutput : public QProcess {
public:
    explicit ChildWithStalledOutput(int out_fd) : out_fd_(out_fd) {}

protected:
    void setupChildProcess() override { ::dup2(out_fd_, STDOUT_FILENO); }

private:
    int out_fd_;
};

class CloseWhileConnecting : public testing::TestWithParam<const char*> {};

TEST_P(CloseWhileConnecting, NothingMoreReachesTheChipAndTheProcessEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ChildWithStalledOutput child(out[1]);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(CHILD_FLAG), dir.path(), QString::fromLatin1(GetParam())});
    const bool finished = child.waitForFinished(BOUND_MS);
    ::close(out[0]);
    ::close(out[1]);
    ASSERT_TRUE(finished) << "the child never ended after its window closed";
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    // The one SYNC that was waiting for its answer when the window closed, and nothing after it:
    // no retry, no rate switch, no erase.
    EXPECT_TRUE(err.contains(QStringLiteral("received: 1\n"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("QThread"))) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Jobs, CloseWhileConnecting, testing::Values("download", "erase"));

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        int qt_argc = 1;
        return run_child(qt_argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
