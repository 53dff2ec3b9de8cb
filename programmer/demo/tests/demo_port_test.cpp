// The demo port: offered by the application's registration when KELVO_SIMULATOR names a file,
// never by the serial facility on its own.

#include "chipsim/SimulatedChip.h"
#include "demo/demo_port.h"
#include "kelvo_loader.h"
#include "wire.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bootloader;

class DemoPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("flash.bin"));
        qputenv(SIMULATOR_ENV_VAR, path.toLocal8Bit());
        qputenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR, "1"); // no real waiting, even for a broken client
    }
    void TearDown() override {
        qunsetenv(SIMULATOR_ENV_VAR);
        qunsetenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR);
    }

    QByteArray file_content() const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(DemoPort, IsOfferedOnlyWhileRegisteredWithTheVariableSet) {
    // The facility alone never offers it, whatever the environment says.
    EXPECT_FALSE(list_ports().contains(QStringLiteral("Simulator")));
    EXPECT_THROW(open_port(demo_port_name(), 921600, std::chrono::milliseconds(10)), SerialError);
    {
        const auto registration = register_demo_port();
        ASSERT_NE(registration, nullptr);
        EXPECT_EQ(list_ports().last(), QStringLiteral("Simulator"));
        EXPECT_EQ(list_port_identities().last().description,
                  QStringLiteral("simulated KX3310, flash in ") + path);
    }
    EXPECT_FALSE(list_ports().contains(QStringLiteral("Simulator")));
    qunsetenv(SIMULATOR_ENV_VAR);
    EXPECT_EQ(register_demo_port(), nullptr);
    EXPECT_FALSE(list_ports().contains(QStringLiteral("Simulator")));
    qputenv(SIMULATOR_ENV_VAR, QByteArray());
    EXPECT_EQ(register_demo_port(), nullptr);
}

TEST_F(DemoPort, KeepsItsFlashInTheFile) {
    const auto registration = register_demo_port();
    testing::internal::CaptureStdout();
    {
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(file_content(), QByteArray(0x40000, '\xFF')); // created erased
        loader.set_baudrate(1500000);
        loader.erase(FLASH_BASE + 0x100, 4);
        loader.flash(FLASH_BASE + 0x100, hex("01020304"));
        loader.write_option1(5, 6);
    }
    EXPECT_EQ(file_content().mid(0x100, 5), hex("01020304ff"));
    {
        // The same chip answers the next open: rate reset by the connect, options kept.
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(loader.read_option1(), (OptionWord{5u, 6u}));
        loader.verify(FLASH_BASE + 0x100, 4, zlib_crc(hex("01020304")));
    }
    testing::internal::GetCapturedStdout();
}

// A file of any other size is refused, never padded or cut (demo_flash_file_test.cpp).
TEST_F(DemoPort, ExistingFileIsLoadedAndBroughtToTheFlashSize) {
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hex("a5a5") + QByteArray(0x40000 - 2, '\xFF'));
    }
    const auto registration = register_demo_port();
    testing::internal::CaptureStdout();
    KelvoLoader loader(demo_port_name());
    loader.connect();
    loader.verify(FLASH_BASE, 3, zlib_crc(hex("a5a5ff")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_content().size(), 0x40000);
}

TEST_F(DemoPort, UnusableFileIsASerialErrorOfTheOpen) {
    qputenv(SIMULATOR_ENV_VAR, dir.filePath(QStringLiteral("no/such/dir/flash.bin")).toLocal8Bit());
    const auto registration = register_demo_port();
    ASSERT_NE(registration, nullptr);
    EXPECT_THROW(open_port(demo_port_name(), 921600, std::chrono::milliseconds(10)), SerialError);
}

// A restart is a new chip on the same files: it holds the option words, the one-time area and the
// serial number the last one left, as a chip keeps them through a power cycle.
TEST_F(DemoPort, KeepsOptionsOneTimeAreaAndSerialNumberAcrossARestart) {
    QByteArray serial;
    testing::internal::CaptureStdout();
    {
        const auto registration = register_demo_port();
        KelvoLoader loader(demo_port_name());
        loader.connect();
        serial = loader.read_sn();
        loader.write_option0(0x11223344, 0x00FC0FC0);
        loader.write_option1(0x0003F03E, 0x007EFC1E);
        loader.write_otp(0x10, hex("a55a"));
    }
    {
        const auto registration = register_demo_port(); // a new chip, as after a restart
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(loader.read_option0(), (OptionWord{0x11223344u, 0x00FC0FC0u}));
        EXPECT_EQ(loader.read_option1(), (OptionWord{0x0003F03Eu, 0x007EFC1Eu}));
        EXPECT_EQ(loader.read_otp(0x0F, 4), hex("ffa55aff"));
        EXPECT_EQ(loader.read_sn(), serial);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^KX3310[0-9A-F]{6}$"))
                    .match(QString::fromLatin1(serial))
                    .hasMatch())
        << serial.toStdString();
    // Beside the flash file, in words a person can read.
    QFile side(path + QStringLiteral(".chip.ini"));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    const QByteArray text = side.readAll();
    EXPECT_TRUE(text.contains("option0_low=0x11223344")) << text.toStdString();
    EXPECT_TRUE(text.contains("serial=" + serial)) << text.toStdString();
}

// Chips made on files of their own tell themselves apart by their serial numbers.
TEST_F(DemoPort, EveryNewChipHasASerialNumberOfItsOwn) {
    QSet<QByteArray> serials;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) {
        qputenv(SIMULATOR_ENV_VAR,
                dir.filePath(QStringLiteral("flash%1.bin").arg(i)).toLocal8Bit());
        const auto registration = register_demo_port();
        KelvoLoader loader(demo_port_name());
        loader.connect();
        serials.insert(loader.read_sn());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(serials.size(), 4);
}

// A flash file kept before there was anything beside it loads as it always did, with the chip's
// own option words; so does a side file that names only some of them.
TEST_F(DemoPort, AFlashFileWithoutItsSideFileHasTheDefaults) {
    const OptionWord default0 = SimulatedChip::create()->option0();
    const OptionWord default1 = SimulatedChip::create()->option1();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(0x40000, '\x5A'));
    }
    testing::internal::CaptureStdout();
    {
        const auto registration = register_demo_port();
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(loader.read_option0(), default0);
        EXPECT_EQ(loader.read_option1(), default1);
        EXPECT_EQ(loader.read_otp(0, 8), QByteArray(8, '\xFF'));
        loader.verify(FLASH_BASE, 0x40000, zlib_crc(QByteArray(0x40000, '\x5A')));
    }
    {
        QFile side(path + QStringLiteral(".chip.ini"));
        ASSERT_TRUE(side.open(QIODevice::WriteOnly | QIODevice::Truncate));
        side.write("[chip]\nserial=BENCH-7\noption1_low=0x1\noption1_high=0x2\n");
    }
    {
        const auto registration = register_demo_port();
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(loader.read_sn(), QByteArray("BENCH-7"));
        EXPECT_EQ(loader.read_option0(), default0);
        EXPECT_EQ(loader.read_option1(), (OptionWord{1u, 2u}));
    }
    testing::internal::GetCapturedStdout();
}

// A side file that holds what no chip can is refused when the port opens, naming the key.
TEST_F(DemoPort, ASideFileNoChipCouldHoldIsRefused) {
    const struct {
        const char* content;
        const char* key;
    } cases[] = {
        {"[chip]\noption0_low=zz\noption0_high=0x1\n", "chip/option0_low"},
        {"[chip]\noption0_low=0x100000000\noption0_high=0x1\n", "chip/option0_low"},
        {"[chip]\noption1_high=0x1\n", "chip/option1_low"},
        {"[chip]\notp=ff00\n", "chip/otp"},
        {"[chip]\nserial=\n", "chip/serial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        QFile side(path + QStringLiteral(".chip.ini"));
        ASSERT_TRUE(side.open(QIODevice::WriteOnly | QIODevice::Truncate));
        side.write(c.content);
        side.close();
        const auto registration = register_demo_port();
        try {
            open_port(demo_port_name(), 921600, std::chrono::milliseconds(10));
            ADD_FAILURE() << "opened";
        } catch (const SerialError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String(c.key))) << e.text().toStdString();
            EXPECT_TRUE(e.text().startsWith(side.fileName())) << e.text().toStdString();
        }
    }
}

// An option word the chip can't keep is refused, and the chip goes on answering the old one.
TEST_F(DemoPort, AnOptionWordThatCanNotBeKeptIsRefused) {
    const auto registration = register_demo_port();
    testing::internal::CaptureStdout();
    KelvoLoader loader(demo_port_name());
    loader.connect();
    const OptionWord before = loader.read_option1();
    // The side file's place taken by a directory: nothing can be written there.
    ASSERT_TRUE(QFile::remove(path + QStringLiteral(".chip.ini")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("flash.bin.chip.ini")));
    EXPECT_THROW(loader.write_option1(1, 2), CmdException);
    EXPECT_EQ(loader.read_option1(), before);
    testing::internal::GetCapturedStdout();
}
