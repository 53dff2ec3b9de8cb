// The modem-line shim, preloaded into this test program: it answers the four modem-line requests
// on pseudo-terminals only, keeps and reports the lines' state, records every change, and fails a
// change that can't reach the chip it was told to reach.

#include "serial/QtSerialPort.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class ModemShim : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave_path = QString::fromLocal8Bit(ptsname(master));
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        // A terminal of the same number in an earlier test may have left its lines set.
        int none = 0;
        ASSERT_EQ(ioctl(slave, TIOCMSET, &none), 0);
        qputenv("KELVO_MODEM_LOG", log_path().toLocal8Bit());
    }
    void TearDown() override {
        qunsetenv("KELVO_MODEM_LOG");
        qunsetenv("KELVO_MODEM_SOCKET_DIR");
        ::close(slave);
        ::close(master);
    }
    QString log_path() const { return dir.filePath(QStringLiteral("lines.log")); }
    QStringList log() const {
        QFile f(log_path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    int lines() {
        int bits = -1;
        EXPECT_EQ(ioctl(slave, TIOCMGET, &bits), 0);
        return bits & (TIOCM_DTR | TIOCM_RTS);
    }

    QTemporaryDir dir;
    int master = -1;
    int slave = -1;
    QString slave_path;
};

TEST_F(ModemShim, KeepsTheLinesOfAPseudoTerminalAndRecordsEachChange) {
    struct Step {
        unsigned long request;
        int bits;
        int lines_after;
    };
    const Step steps[] = {
        {TIOCMBIS, TIOCM_DTR, TIOCM_DTR},
        {TIOCMBIS, TIOCM_DTR, TIOCM_DTR}, // no change, no record
        {TIOCMSET, TIOCM_RTS, TIOCM_RTS}, // DTR falls before RTS rises
        {TIOCMBIS, TIOCM_DTR | TIOCM_CTS, TIOCM_DTR | TIOCM_RTS},
        {TIOCMBIC, TIOCM_RTS, TIOCM_DTR},
        {TIOCMSET, 0, 0},
    };
    for (const Step& step : steps) {
        int bits = step.bits;
        ASSERT_EQ(ioctl(slave, step.request, &bits), 0);
        EXPECT_EQ(lines(), step.lines_after);
    }
    QStringList expected;
    for (const char* change : {"DTR 1", "DTR 0", "RTS 1", "DTR 1", "RTS 0", "DTR 0"})
        expected << slave_path + QLatin1Char(' ') + QLatin1String(change);
    EXPECT_EQ(log(), expected);
}

TEST_F(ModemShim, TheRealBackendSetsTheLinesThroughIt) {
    QtSerialPort port(slave_path, 921600, std::chrono::milliseconds(100));
    port.set_dtr(true);
    port.set_rts(true);
    port.set_rts(false);
    port.set_dtr(false);
    const QStringList expected = {
        slave_path + QStringLiteral(" DTR 1"), slave_path + QStringLiteral(" RTS 1"),
        slave_path + QStringLiteral(" RTS 0"), slave_path + QStringLiteral(" DTR 0")};
    EXPECT_EQ(log(), expected);
}

TEST_F(ModemShim, LeavesEverythingElseToTheSystem) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    int bits = TIOCM_DTR;
    errno = 0;
    EXPECT_EQ(ioctl(pipe_ends[0], TIOCMBIS, &bits), -1);
    EXPECT_EQ(errno, ENOTTY);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    int waiting = -1;
    EXPECT_EQ(ioctl(slave, FIONREAD, &waiting), 0); // other requests on the terminal go through
    EXPECT_EQ(waiting, 0);
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(ModemShim, AChangeThatCannotReachItsChipFails) {
    qputenv("KELVO_MODEM_SOCKET_DIR", dir.path().toLocal8Bit()); // no chip listens there
    int bits = TIOCM_DTR;
    errno = 0;
    EXPECT_EQ(ioctl(slave, TIOCMBIS, &bits), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(log().isEmpty());
    QtSerialPort port(slave_path, 921600, std::chrono::milliseconds(100));
    try {
        port.set_rts(true);
        ADD_FAILURE() << "the line change reached no chip and still succeeded";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "Input/output error");
    }
}

} // namespace
