// The demo port: offered by the application's registration when KELVO_SIMULATOR names a file,
// never by the serial facility on its own.

#include "demo/demo_port.h"
#include "kelvo_loader.h"
#include "wire.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bootloader;

// Points the simulator at a flash file in a temporary folder. The framework builds a new fixture
// for each test, so each one starts with no such file; a test that wants other settings changes
// the environment before it registers the port.
class DemoPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("flash.bin"));
        qputenv(SIMULATOR_ENV_VAR, path.toLocal8Bit());
        qputenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR, "1"); // no real waiting, even for a broken client
    }
    // The environment belongs to the whole process, so values left here would reach the tests that
    // run later.
    void TearDown() override {
        qunsetenv(SIMULATOR_ENV_VAR);
        qunsetenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR);
    }

    // Uses EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value; if
    // the open fails, the content comes back empty.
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
    }
    EXPECT_FALSE(list_ports().contains(QStringLiteral("Simulator")));
    qunsetenv(SIMULATOR_ENV_VAR);
    EXPECT_EQ(register_demo_port(), nullptr);
    EXPECT_FALSE(list_ports().contains(QStringLiteral("Simulator")));
    // A variable that is set but empty counts as unset: no registration comes back.
    qputenv(SIMULATOR_ENV_VAR, QByteArray());
    EXPECT_EQ(register_demo_port(), nullptr);
}

TEST_F(DemoPort, KeepsItsFlashInTheFile) {
    const auto registration = register_demo_port();
    testing::internal::CaptureStdout();
    {
        KelvoLoader loader(demo_port_name());
        loader.connect();
        // Connecting is enough to create the file at full size, 0x40000 bytes of ff, before
        // anything is erased or written.
        EXPECT_EQ(file_content(), QByteArray(0x40000, '\xFF')); // created erased
        loader.set_baudrate(1500000);
        loader.erase(FLASH_BASE + 0x100, 4);
        loader.flash(FLASH_BASE + 0x100, hex("01020304"));
        loader.write_option1(5, 6);
    }
    // File offsets count from FLASH_BASE, so the write at FLASH_BASE + 0x100 lands at 0x100. The
    // byte after it must still be erased.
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

TEST_F(DemoPort, ExistingFileIsLoadedAndBroughtToTheFlashSize) {
    {
        // QFile buffers its writes, so the inner scope closes the file and puts the two bytes on
        // disk before the simulator loads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hex("a5a5"));
    }
    const auto registration = register_demo_port();
    testing::internal::CaptureStdout();
    KelvoLoader loader(demo_port_name());
    loader.connect();
    // Two bytes come from the file and the third from the filling, which has to look like erased
    // flash.
    loader.verify(FLASH_BASE, 3, zlib_crc(hex("a5a5ff")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_content().size(), 0x40000);
}

TEST_F(DemoPort, UnusableFileIsASerialErrorOfTheOpen) {
    qputenv(SIMULATOR_ENV_VAR, dir.filePath(QStringLiteral("no/such/dir/flash.bin")).toLocal8Bit());
    // Registering succeeds even though the folder doesn't exist; the bad path only shows when the
    // port is opened, and as a SerialError like other failed opens.
    const auto registration = register_demo_port();
    ASSERT_NE(registration, nullptr);
    EXPECT_THROW(open_port(demo_port_name(), 921600, std::chrono::milliseconds(10)), SerialError);
}
