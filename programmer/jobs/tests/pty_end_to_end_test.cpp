// The whole host path against kelvo-chipsim: the jobs and the client over the real QSerialPort
// backend, the kernel's tty layer and its rate changes, the modem lines through the shim.

#include "chipsim_process.h"
#include "error_of.h"
#include "jobs/DownloadThread.h"
#include "kelvo_loader.h"
#include "random_bytes.h"
#include "serial/QtSerialPort.h"
#include "test_files.h"
#include "wire.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

using namespace bootloader;

namespace {

constexpr std::chrono::milliseconds short_timeout(300);

class OverPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lines")));
        qputenv("KELVO_MODEM_SOCKET_DIR", dir.filePath(QStringLiteral("lines")).toLocal8Bit());
        qputenv("KELVO_MODEM_LOG", dir.filePath(QStringLiteral("lines.log")).toLocal8Bit());
    }
    void TearDown() override {
        qunsetenv("KELVO_MODEM_SOCKET_DIR");
        qunsetenv("KELVO_MODEM_LOG");
    }

    // Starts the chip with its flash in the test's directory and its modem lines on the shim.
    QString start_chip(const QStringList& options = {}) {
        return chipsim.start(QStringList{QStringLiteral("--flash"), flash_path(),
                                         QStringLiteral("--modem-socket-dir"),
                                         dir.filePath(QStringLiteral("lines"))} +
                             options);
    }
    QString flash_path() const { return dir.filePath(QStringLiteral("flash.bin")); }
    QByteArray flash() const { return file(flash_path()); }
    static QByteArray file(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString write_image(const QString& name, const QByteArray& bytes) {
        return write_test_file(dir, name, bytes);
    }
    // The modem-line changes the shim recorded, without the device name.
    QStringList line_changes() const {
        QStringList out;
        for (const QByteArray& line : file(dir.filePath(QStringLiteral("lines.log"))).split('\n'))
            if (!line.isEmpty())
                out << QString::fromLatin1(line).section(QLatin1Char(' '), 1);
        return out;
    }

    // Runs a download to its end; returns its signals ("37", "100", "error: <text>").
    // The whole-image write: erase, every chunk, one check per image, so the frame counts of the
    // fault cases stay those of writing.
    QStringList run_download(const QString& port, const FlashImageList& files, int baud) {
        WriteSettings whole;
        whole.full = true;
        DownloadThread job(files, port, baud, whole);
        std::mutex mutex;
        QStringList events;
        const auto add = [&](const QString& event) {
            std::lock_guard<std::mutex> lock(mutex);
            events << event;
        };
        QObject::connect(
            &job, &DownloadThread::download_progress_signal, &job,
            [&](int p) { add(QString::number(p)); }, Qt::DirectConnection);
        QObject::connect(
            &job, &DownloadThread::error_signal, &job,
            [&](const QString& text) { add(QStringLiteral("error: ") + text); },
            Qt::DirectConnection);
        QObject::connect(
            &job, &QThread::finished, &job, [&] { add(QStringLiteral("finished")); },
            Qt::DirectConnection);
        job.start();
        if (!job.wait(60000)) {
            ADD_FAILURE() << "the download over " << port.toStdString()
                          << " did not end within 60 s";
            job.stop();
            job.wait();
        }
        std::lock_guard<std::mutex> lock(mutex);
        QStringList out = events;
        out.removeAll(QStringLiteral("finished"));
        return out;
    }

    QTemporaryDir dir;
    ChipsimProcess chipsim;
};

const QStringList reset_sequence = {QStringLiteral("DTR 1"), QStringLiteral("RTS 1"),
                                    QStringLiteral("RTS 0"), QStringLiteral("DTR 0")};

class FullWrite : public OverPty, public testing::WithParamInterface<int> {};

// The chip starts in its application, so only a reset that really reaches it through the lines
// brings up the bootloader; and after the rate switch it hears only a host whose tty really
// changed rate.
TEST_P(FullWrite, WritesAndVerifiesTwoImagesByteForByte) {
    const QString port = start_chip({QStringLiteral("--in-application")});
    ASSERT_FALSE(port.isEmpty());
    const QByteArray first = random_bytes(20000, 1);
    const QByteArray second = random_bytes(513, 2);
    const FlashImageList files = {
        {FLASH_BASE + 0x1000, write_image(QStringLiteral("a.bin"), first)},
        {FLASH_BASE + 0x9000, write_image(QStringLiteral("b.bin"), second)}};

    const QStringList events = run_download(port, files, GetParam());

    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last(), QStringLiteral("100")) << events.join(QLatin1Char(' ')).toStdString();
    const QByteArray content = flash();
    ASSERT_EQ(content.size(), 0x40000);
    EXPECT_EQ(content.mid(0x1000, first.size()), first);
    EXPECT_EQ(content.mid(0x9000, second.size()), second);
    EXPECT_EQ(content.left(0x1000), QByteArray(0x1000, '\xFF'));
    EXPECT_EQ(content.mid(0x9000 + second.size()),
              QByteArray(0x40000 - 0x9000 - second.size(), '\xFF'));
    EXPECT_EQ(line_changes(), reset_sequence);
}

INSTANTIATE_TEST_SUITE_P(Rates, FullWrite, testing::Values(921600, 1500000));

TEST_F(OverPty, HostAtAnotherRateThanTheChipIsNotUnderstood) {
    const QString port = start_chip();
    ASSERT_FALSE(port.isEmpty());
    KelvoLoader loader(std::make_unique<QtSerialPort>(port, 115200, short_timeout));
    EXPECT_EQ(error_of([&] { loader.sync(); }), "Read response header timeout");
    loader.ser().set_baudrate(DEFAULT_BAUD);
    EXPECT_EQ(error_of([&] { loader.sync(); }), "");
    loader.set_baudrate(1500000);
    EXPECT_EQ(error_of([&] { loader.read_reg(CHIP_CFG_REGISTER); }), "");
    loader.ser().set_baudrate(DEFAULT_BAUD); // the host falls back, the chip stays at 1500000
    EXPECT_EQ(error_of([&] { loader.sync(); }), "Read response header timeout");
}

TEST_F(OverPty, PortVanishingMidWriteEndsTheJobWithTheSystemsError) {
    const QString port = start_chip({QStringLiteral("--vanish-after"), QStringLiteral("12")});
    ASSERT_FALSE(port.isEmpty());
    const QByteArray image = random_bytes(20000, 3);
    QSerialPort named; // the facility names the port as QSerialPort does
    named.setPortName(port);
    const QString short_name = named.portName();
    const QStringList events =
        run_download(port, {{FLASH_BASE, write_image(QStringLiteral("a.bin"), image)}}, 1500000);

    ASSERT_FALSE(events.isEmpty());
    // After some progress the job ends with the facility's text for a port that went away.
    EXPECT_GT(events.size(), 1) << events.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(events.last().toStdString(),
              "error: " + short_name.toStdString() + " " + QtSerialPort::GONE_TEXT)
        << events.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(events.contains(QStringLiteral("100")));
    ASSERT_TRUE(chipsim.wait_for_end(5000));
    EXPECT_TRUE(
        chipsim.error_output().contains(QStringLiteral("vanished after 12 request frames")));
}

struct FaultCase {
    const char* option;
    const char* rule;
    std::function<void(KelvoLoader&)> exchange;
    const char* text;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.option << ' ' << c.rule;
}

class FaultOverPty : public OverPty, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultOverPty, ShowsAsTheClientsExactText) {
    const FaultCase& c = GetParam();
    const QString port = start_chip({QString::fromLatin1(c.option), QString::fromLatin1(c.rule)});
    ASSERT_FALSE(port.isEmpty());
    KelvoLoader loader(std::make_unique<QtSerialPort>(port, DEFAULT_BAUD, short_timeout));
    EXPECT_EQ(error_of([&] { c.exchange(loader); }), c.text);
    EXPECT_EQ(error_of([&] { loader.sync(); }), ""); // the link goes on after the fault
}

INSTANTIATE_TEST_SUITE_P(
    Options, FaultOverPty,
    testing::Values(
        FaultCase{"--bad-crc", "sync", [](KelvoLoader& l) { l.sync(); }, "Response crc error"},
        FaultCase{"--refuse", "erase", [](KelvoLoader& l) { l.erase(FLASH_BASE, 16); },
                  "Erase error"},
        FaultCase{"--refuse", "flash:1",
                  [](KelvoLoader& l) {
                      l.flash(FLASH_BASE, hex("00"));
                      l.flash(FLASH_BASE + 1, hex("00"));
                  },
                  "Flash error"},
        FaultCase{"--silence", "15", [](KelvoLoader& l) { l.read_reg(CHIP_CFG_REGISTER); },
                  "Read response header timeout"},
        FaultCase{"--refuse", "any:2:forever",
                  [](KelvoLoader& l) {
                      l.sync();
                      l.read_version();
                      l.read_option0();
                  },
                  "Read_option0 error"}));

} // namespace
