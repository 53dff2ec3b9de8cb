// The QSerialPort backend over a real pseudo-terminal pair made by socat: one end is opened with
// the backend, the other is the test's peer, used through plain file descriptors.

#include "kelvo_loader.h"
#include "serial/QtSerialPort.h"
#include "serial/tests/socat_pty_pair.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// A read that asks for more than will come waits this long before it returns, so it sets what each
// short read costs a test.
constexpr std::chrono::milliseconds short_timeout(200);

class PseudoTerminal : public SocatPtyPair {
protected:
    void SetUp() override {
        // A skip or failed assertion in the base only returns from the base's SetUp, so it has to
        // be looked for here; otherwise open() would run on a path that was never made.
        SocatPtyPair::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // O_NONBLOCK lets read() return at once when nothing has arrived, which the polling in
        // peer_receive() depends on. O_NOCTTY keeps the pseudo-terminal from becoming the test's
        // controlling terminal.
        peer = ::open(peer_end.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(peer, 0);
    }
    // GoogleTest runs this after a skipped or failed SetUp too; `peer` is then still -1 and there
    // is nothing to close.
    void TearDown() override {
        if (peer >= 0)
            ::close(peer);
        SocatPtyPair::TearDown();
    }

    // A failed assertion ends only this helper; the calling test goes on.
    void peer_send(const QByteArray& bytes) {
        ASSERT_EQ(::write(peer, bytes.constData(), static_cast<size_t>(bytes.size())),
                  bytes.size());
    }
    // Polls up to 200 times with 5 ms after each empty read, so a silent line costs about one
    // second and gives back fewer than `count` bytes. It can also return more than `count`,
    // because a read takes whatever is there; surplus bytes then fail the caller's comparison.
    QByteArray peer_receive(int count) {
        QByteArray out;
        for (int i = 0; i < 200 && out.size() < count; ++i) {
            char buffer[256];
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<int>(n));
            else
                QThread::msleep(5);
        }
        return out;
    }
    // Gives socat time to carry bytes across (milliseconds, no timing is asserted).
    static void let_bytes_cross() { QThread::msleep(100); }

    int peer = -1;
};

} // namespace

TEST_F(PseudoTerminal, WritesAndReadsWholeCounts) {
    QtSerialPort port(host_end, 921600, short_timeout);
    EXPECT_TRUE(port.is_open());
    // QByteArrayLiteral takes its length from the literal, so the two zero bytes are part of the
    // four sent.
    port.write(QByteArrayLiteral("\xfe\x01\x00\x00"));
    EXPECT_EQ(peer_receive(4), QByteArrayLiteral("\xfe\x01\x00\x00"));
    peer_send(QByteArrayLiteral("abcdef"));
    // All six bytes may already have arrived; the two beyond this count must be kept for the next
    // read.
    EXPECT_EQ(port.read(4), QByteArrayLiteral("abcd"));
    EXPECT_EQ(port.read(2), QByteArrayLiteral("ef"));
}

TEST_F(PseudoTerminal, ReadReturnsWhatArrivedBeforeTheTimeout) {
    QtSerialPort port(host_end, 921600, short_timeout);
    peer_send(QByteArrayLiteral("xy"));
    // Three of the five bytes never come: running out of time is no error, and a read that gets
    // nothing gives an empty array.
    EXPECT_EQ(port.read(5), QByteArrayLiteral("xy"));
    EXPECT_EQ(port.read(4), QByteArray());
}

TEST_F(PseudoTerminal, DiscardDropsStaleInput) {
    QtSerialPort port(host_end, 921600, short_timeout);
    peer_send(QByteArrayLiteral("stale"));
    // Without this pause the bytes could still be inside socat when the input is discarded, and
    // would turn up afterwards.
    let_bytes_cross();
    port.discard_input();
    EXPECT_EQ(port.read(1), QByteArray());
    peer_send(QByteArrayLiteral("fresh"));
    EXPECT_EQ(port.read(5), QByteArrayLiteral("fresh"));
}

TEST_F(PseudoTerminal, ChangesRateWhileOpen) {
    QtSerialPort port(host_end, 921600, short_timeout);
    // A pseudo-terminal carries bytes whatever its rate, so this shows that the setting is taken
    // and reported, not that the line runs at that speed.
    for (int rate : {115200, 1500000, 921600}) {
        port.set_baudrate(rate);
        EXPECT_EQ(port.baudrate(), rate);
    }
    port.write(QByteArrayLiteral("ok"));
    EXPECT_EQ(peer_receive(2), QByteArrayLiteral("ok"));
}

TEST_F(PseudoTerminal, RefusesModemLinesWithTheSystemsText) {
    QtSerialPort port(host_end, 921600, short_timeout);
    try {
        port.set_dtr(true);
        ADD_FAILURE() << "a pseudo-terminal has no DTR";
    } catch (const SerialError& e) {
        // This is the system's text for ENOTTY, which a terminal without modem lines answers.
        EXPECT_STREQ(e.what(), "Inappropriate ioctl for device");
    }
    EXPECT_THROW(port.set_rts(true), SerialError);
    EXPECT_TRUE(port.is_open()); // the port stays usable
    port.write(QByteArrayLiteral("z"));
    EXPECT_EQ(peer_receive(1), QByteArrayLiteral("z"));
}

// A port held open (and locked) by one user is in use for the next, not a permission problem.
TEST_F(PseudoTerminal, APortHeldByAnotherIsInUse) {
    // Has to stay alive until the second open has been tried, since its destruction would free the
    // port.
    const QtSerialPort first(host_end, 921600, short_timeout);
    try {
        const QtSerialPort second(host_end, 921600, short_timeout);
        ADD_FAILURE() << "one port opened twice";
    } catch (const SerialError& e) {
        EXPECT_EQ(std::string(e.what()),
                  (host_end + QStringLiteral(" is in use by another program")).toStdString());
    }
}

TEST_F(PseudoTerminal, ClosedPortAndMissingPortFail) {
    QtSerialPort port(host_end, 921600, short_timeout);
    port.close();
    EXPECT_FALSE(port.is_open());
    // A closed port throws, where an open one with nothing to read returns an empty array.
    EXPECT_THROW(port.read(1), SerialError);
    EXPECT_THROW(port.write(QByteArrayLiteral("a")), SerialError);
    try {
        // socat was given no link of this name, so the path does not exist in the temporary
        // directory.
        QtSerialPort missing(dir.filePath(QStringLiteral("none")), 921600, short_timeout);
        ADD_FAILURE();
    } catch (const SerialError& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

TEST_F(PseudoTerminal, CarriesOneExchangeOfTheClient) {
    KelvoLoader loader(std::make_unique<QtSerialPort>(host_end, 921600, short_timeout));
    // Stale input from before the request: the status and empty payload checked below come out
    // right only if none of it is taken for the answer.
    peer_send(QByteArrayLiteral("late answer"));
    let_bytes_cross();
    testing::internal::CaptureStdout();
    loader.requeset(1);
    EXPECT_EQ(peer_receive(9).toHex(), QByteArray("fe010000bfd43f46ef"));
    // Sent once the request has been seen; an answer queued earlier would sit among the late
    // bytes.
    peer_send(QByteArray::fromHex("fe00000088befd47ef"));
    const Response response = loader.wait_response();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.payload.isEmpty());
}

// A rate the port itself will not take: the backend raises its own error with QSerialPort's text
// and keeps the rate it had; the loader, whose chip has already moved, reports the host's refusal
// with its own text.
TEST_F(PseudoTerminal, ARateThePortRefusesIsItsOwnErrorAndTheLoadersText) {
    {
        // The enclosing block closes this port before the loader opens the same end, which would
        // otherwise be in use.
        QtSerialPort port(host_end, 921600, short_timeout);
        for (int rate : {0, -115200}) {
            SCOPED_TRACE(rate);
            try {
                port.set_baudrate(rate);
                ADD_FAILURE() << "the port took the rate";
            } catch (const SerialError& e) {
                EXPECT_STREQ(e.what(), "Invalid baud rate value");
            }
            EXPECT_EQ(port.baudrate(), 921600);
        }
        port.write(QByteArrayLiteral("ok"));
        EXPECT_EQ(peer_receive(2), QByteArrayLiteral("ok"));
    }

    // Five seconds leave room for the peer's thread, which may poll for about one second before it
    // answers.
    KelvoLoader loader(std::make_unique<QtSerialPort>(host_end, 921600, std::chrono::seconds(5)));
    QByteArray request;
    // set_baudrate() blocks until it is answered, so the answer has to come from another thread.
    std::thread chip([&] {
        // A request without data is 9 bytes, as in the exchange test above; 4 bytes of data make
        // 13.
        request = peer_receive(13);                           // CMD_BAUDRATE with 4 bytes
        peer_send(QByteArray::fromHex("fe00000088befd47ef")); // status 0: the chip moved
    });
    testing::internal::CaptureStdout();
    try {
        loader.set_baudrate(0);
        ADD_FAILURE() << "the rate switch succeeded";
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Set baudrate error");
    }
    // `request` is written on the other thread and may be read only after this join.
    chip.join();
    testing::internal::GetCapturedStdout();
    // The last four of these eight bytes are the rate 0; the five bytes that follow them are not
    // compared.
    EXPECT_TRUE(request.startsWith(QByteArray::fromHex("fe10040000000000")))
        << request.toHex().constData();
    EXPECT_EQ(loader.ser().baudrate(), 921600);
}
