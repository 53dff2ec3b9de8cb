// The demo chip's flash file is a chip: a regular file of a flash's size, one user at a time, and
// read afresh at every open.

#include "chipsim/SimulatedChip.h"
#include "chipsim/flash_file.h"
#include "demo/demo_port.h"
#include "kelvo_loader.h"
#include "wire.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace bootloader;

namespace {

// The frame trace caught for a scope, and let go however the scope ends, so that a failure
// thrown inside is still reported.
struct QuietTrace {
    QuietTrace() { testing::internal::CaptureStdout(); }
    ~QuietTrace() { testing::internal::GetCapturedStdout(); }
};

class DemoFlashFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("flash.bin"));
        qputenv(SIMULATOR_ENV_VAR, path.toLocal8Bit());
        qputenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR, "1");
    }
    void TearDown() override {
        qunsetenv(SIMULATOR_ENV_VAR);
        qunsetenv(SIMULATOR_VIRTUAL_TIME_ENV_VAR);
    }
    void write(const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    QByteArray content() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The text of the error the demo port's open fails with, or "" when it opens.
    std::string open_error() {
        const auto registration = register_demo_port();
        try {
            open_port(demo_port_name(), 921600, std::chrono::milliseconds(10));
            return "";
        } catch (const SerialError& e) {
            return e.what();
        }
    }
    QTemporaryDir dir;
    QString path;
};

struct SizeCase {
    const char* name;
    int size;
    const char* error; // after "<path>: "
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class DemoFlashFileSize : public DemoFlashFile, public testing::WithParamInterface<SizeCase> {};

TEST_P(DemoFlashFileSize, AnyOtherSizeIsRefusedWithItsSizeAndTheFileKept) {
    const SizeCase& c = GetParam();
    const QByteArray before(c.size, '\x5A');
    write(before);
    EXPECT_EQ(open_error(), path.toStdString() + ": " + c.error);
    EXPECT_TRUE(content() == before) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DemoFlashFileSize,
    testing::Values(SizeCase{"two_bytes", 2,
                             "2 bytes (0x2), but a flash file holds 0x20000 or 0x40000"},
                    SizeCase{"one_past_small", 0x20001,
                             "131073 bytes (0x20001), but a flash file holds 0x20000 or 0x40000"},
                    SizeCase{"one_past_large", 0x40001,
                             "262145 bytes (0x40001), but a flash file holds 0x20000 or 0x40000"},
                    SizeCase{"twice_large", 0x80000,
                             "524288 bytes (0x80000), but a flash file holds 0x20000 or 0x40000"}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(DemoFlashFile, AFifoADeviceOrAFolderIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_EQ(open_error(),
              path.toStdString() + ": a FIFO, not a file the simulated chip can keep its flash in");
    QFile::remove(path);
    qputenv(SIMULATOR_ENV_VAR, "/dev/null");
    EXPECT_EQ(open_error(),
              "/dev/null: a device, not a file the simulated chip can keep its flash in");
    qputenv(SIMULATOR_ENV_VAR, dir.path().toLocal8Bit());
    EXPECT_EQ(open_error(), dir.path().toStdString() +
                                ": a folder, not a file the simulated chip can keep its flash in");
}

TEST_F(DemoFlashFile, A128KiBFileIsA128KiBChip) {
    write(QByteArray(0x20000, '\xFF'));
    const auto registration = register_demo_port();
    {
        const QuietTrace quiet;
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_EQ(loader.read_reg(0x10002010) & 3, 0u);
    }
    EXPECT_EQ(content().size(), 0x20000);
}

// Held by one chip (in another program, or here), the file refuses every other chip until the
// port is closed.
TEST_F(DemoFlashFile, ASecondChipOnTheFileIsBusyWhileAPortIsOpen) {
    SimulatedChipConfig config;
    config.flash_file = path;
    config.serial_number.clear();
    const auto first = SimulatedChip::create(config);
    const auto second = SimulatedChip::create(config);
    {
        const auto port = first->open(921600, std::chrono::milliseconds(10));
        try {
            second->open(921600, std::chrono::milliseconds(10));
            ADD_FAILURE() << "two chips held one file";
        } catch (const SerialError& e) {
            EXPECT_EQ(std::string(e.what()), busy_chip_text(path).toStdString());
        }
    }
    EXPECT_NO_THROW(second->open(921600, std::chrono::milliseconds(10)));
}

// What another program wrote between two jobs is what the next job finds.
TEST_F(DemoFlashFile, EachOpenTakesTheFileAfresh) {
    const auto registration = register_demo_port();
    const QuietTrace quiet;
    {
        KelvoLoader loader(demo_port_name());
        loader.connect();
        loader.verify(FLASH_BASE, 4, zlib_crc(hex("ffffffff")));
    }
    QByteArray changed = content();
    ASSERT_EQ(changed.size(), 0x40000);
    changed.replace(0, 4, hex("12345678"));
    write(changed);
    {
        KelvoLoader loader(demo_port_name());
        loader.connect();
        EXPECT_NO_THROW(loader.verify(FLASH_BASE, 4, zlib_crc(hex("12345678"))));
    }
}

} // namespace
