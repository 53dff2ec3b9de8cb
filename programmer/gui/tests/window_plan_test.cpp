// The window reads its rows as the command line reads its files: Intel HEX and ELF rows land
// where an independent converter (srec_cat, over the toolchain's own HEX of the sample) puts
// them, and a plan that fails its checks never reaches the chip.

#include "bootloader_protocol.h"
#include "firmware_variants.h"
#include "plan/flash_plan.h"
#include "sim_window_fixture.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>

namespace {

using namespace bootloader;

QString sample(const char* name) {
    return QStringLiteral(FIRMWARE_SAMPLE_DIR "/") + QLatin1String(name);
}

// Runs srec_cat to its end; every wait is bounded.
testing::AssertionResult srec_cat(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(SREC_CAT), args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return testing::AssertionFailure() << "srec_cat did not run to its end";
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return testing::AssertionFailure() << "srec_cat: " << process.readAllStandardError().data();
    return testing::AssertionSuccess();
}

QString hex(quint32 value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

class WindowPlanTest : public SimWindowFixture {
protected:
    void set_row(KelvoProgrammer& w, int row, const QString& file, const QString& address = {}) {
        QCheckBox* checks[] = {w.checkBox_file1, w.checkBox_file2, w.checkBox_file3,
                               w.checkBox_file4, w.checkBox_file5, w.checkBox_file6};
        QLineEdit* files[] = {w.lineEdit_file1, w.lineEdit_file2, w.lineEdit_file3,
                              w.lineEdit_file4, w.lineEdit_file5, w.lineEdit_file6};
        QLineEdit* addresses[] = {w.lineEdit_addr1, w.lineEdit_addr2, w.lineEdit_addr3,
                                  w.lineEdit_addr4, w.lineEdit_addr5, w.lineEdit_addr6};
        checks[row - 1]->setChecked(true);
        files[row - 1]->setText(file);
        if (!address.isEmpty())
            addresses[row - 1]->setText(address);
    }

    testing::AssertionResult run_download(KelvoProgrammer& w) {
        w.downloadButton->click();
        return process_until([&] { return !w.is_downloading(); }, "the end of the download");
    }
};

TEST_F(WindowPlanTest, HexAndElfRowsLandWhereAnIndependentConverterPutsThem) {
    // The sample sits at 0x08000000 (code) and 0x08004000 (a table after a gap). Its toolchain
    // HEX moved up by 64 KiB goes in row 2, the ELF itself in row 1.
    const QString moved = path(QStringLiteral("moved.hex"));
    ASSERT_TRUE(srec_cat({sample("app.hex"), QStringLiteral("-intel"), QStringLiteral("-offset"),
                          QStringLiteral("0x10000"), QStringLiteral("-o"), moved,
                          QStringLiteral("-intel")}));
    const QString both = path(QStringLiteral("both.hex"));
    ASSERT_TRUE(
        srec_cat({sample("app.hex"), QStringLiteral("-intel"), moved, QStringLiteral("-intel"),
                  QStringLiteral("-o"), both, QStringLiteral("-intel")}));
    // The whole flash as it must read afterwards: the two files' bytes, erased bytes elsewhere.
    const QString expected_file = path(QStringLiteral("expected.bin"));
    const quint32 flash_end = FLASH_BASE + chip->flash_size();
    ASSERT_TRUE(srec_cat({both, QStringLiteral("-intel"), QStringLiteral("-fill"),
                          QStringLiteral("0xFF"), hex(FLASH_BASE), hex(flash_end),
                          QStringLiteral("-offset"), QStringLiteral("-") + hex(FLASH_BASE),
                          QStringLiteral("-o"), expected_file, QStringLiteral("-binary")}));
    QFile expected(expected_file);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));

    KelvoProgrammer& w = open_window();
    w.lineEdit_addr2->setText(QStringLiteral("0x08020000")); // typed before the file: set aside
    set_row(w, 1, sample("app.elf"));
    set_row(w, 2, moved);
    // Each address field shows where its file starts and can't be edited.
    EXPECT_EQ(w.lineEdit_addr1->text(), QStringLiteral("0x08000000"));
    EXPECT_EQ(w.lineEdit_addr2->text(), QStringLiteral("0x08010000"));
    EXPECT_FALSE(w.lineEdit_addr2->isEnabled());
    pick_port(w.portComboBox);
    ASSERT_TRUE(run_download(w));

    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    const QByteArray want = expected.readAll();
    const QByteArray have = chip->flash();
    ASSERT_EQ(have.size(), want.size());
    int first_difference = 0;
    while (first_difference < have.size() && have[first_difference] == want[first_difference])
        ++first_difference;
    EXPECT_EQ(first_difference, have.size())
        << "the flash differs from srec_cat's image from "
        << format_address(FLASH_BASE + first_difference).toStdString();

    // A raw file in the row gives the typed address back, editable again.
    write_file(QStringLiteral("raw.bin"), QByteArray(16, '\x42'));
    w.lineEdit_file2->setText(path(QStringLiteral("raw.bin")));
    EXPECT_EQ(w.lineEdit_addr2->text(), QStringLiteral("0x08020000"));
    EXPECT_TRUE(w.lineEdit_addr2->isEnabled());
}

struct RefusedCase {
    const char* name;
    // rows 2 and 3: file name and address; the files are written by the test
    const char* file2;
    QByteArray content2;
    const char* address2;
    const char* file3;
    QByteArray content3;
    const char* address3;
    const char* log; // %1: the test directory
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowRefusesPlan : public WindowPlanTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(WindowRefusesPlan, NothingReachesTheChipAndTheFlashFileStaysAsItWas) {
    const RefusedCase& c = GetParam();
    const QString flash_file = path(QStringLiteral("demo-flash.bin"));
    make_chip({1, true, flash_file});
    QFile stored(flash_file);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();

    KelvoProgrammer& w = open_window();
    write_file(QLatin1String(c.file2), c.content2);
    write_file(QLatin1String(c.file3), c.content3);
    set_row(w, 2, path(QLatin1String(c.file2)), QLatin1String(c.address2));
    set_row(w, 3, path(QLatin1String(c.file3)), QLatin1String(c.address3));
    pick_port(w.portComboBox);
    ASSERT_TRUE(run_download(w));

    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_EQ(log(), QString::fromLatin1(c.log).arg(work_dir.path()));
    EXPECT_TRUE(chip->wire_log().isEmpty());
    EXPECT_TRUE(chip->line_events().isEmpty()); // not even reset
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll() == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowRefusesPlan,
    testing::Values(
        RefusedCase{"overlapping_rows", "test.bin", QByteArray(0x8000, '\x01'), "0x08038000",
                    "small.bin", QByteArray(0x40, '\x02'), "0x08038010",
                    "test.bin in row 2 (0x08038000 to 0x0803FFFF) overlaps small.bin in row 3 "
                    "(0x08038010 to 0x0803804F); both cover 0x08038010 to 0x0803804F"},
        RefusedCase{"hex_with_a_bad_checksum", "ok.bin", QByteArray(16, '\x01'), "0x08000000",
                    "bad.hex", ":0400000001020304F2\n:0400040005060708FF\n:00000001FF\n", "",
                    "%1/bad.hex:2: checksum mismatch"},
        RefusedCase{"past_32_bits", "top.bin", QByteArray(0x200, '\x01'), "0xFFFFFF00", "ok.bin",
                    QByteArray(16, '\x01'), "0x08000000",
                    "Address beyond 32 bits: 0x1000000FF, the last byte of top.bin in row 2 at "
                    "0xFFFFFF00"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(WindowPlanTest, TypedDevicePathIsUsed) {
    // A path the facility does not list, as kelvo-chipsim's pseudo-terminal is not listed.
    const QString typed = QStringLiteral("/dev/kelvo-test-typed");
    VirtualPortRegistration typed_port(typed, chip->opener());
    UartComboBox::set_port_listing([](const std::function<void(const QString&)>&) {});
    write_file(QStringLiteral("app.bin"), QByteArray(600, '\x5A'));

    KelvoProgrammer& w = open_window();
    set_row(w, 1, path(QStringLiteral("app.bin")));
    ASSERT_TRUE(w.portComboBox->isEditable());
    QTest::keyClicks(w.portComboBox, typed);
    EXPECT_EQ(w.portComboBox->currentText(), typed);
    ASSERT_TRUE(run_download(w));
    UartComboBox::set_port_listing({});

    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    EXPECT_TRUE(chip->flash().left(600) == QByteArray(600, '\x5A'));
}

} // namespace

namespace {

// Text firmware as editors leave it, and ELF files that are not for this chip, in row 1 (whose
// address is always 0x08000000) and in row 2 with an address typed: each lands where srec_cat
// puts the sample's clean HEX, or is refused with "Error" and the chip untouched.
QVector<FirmwareVariant> window_variants() {
    using namespace firmware_variants;
    const auto read = [](const char* name) {
        QFile f(sample(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    return text_variants("hex", read("app.hex"), QStringLiteral(".hex")) +
           text_variants("srec", read("app.srec"), QStringLiteral(".srec")) +
           elf_variants(read("app.elf"));
}

class WindowRowVariant : public WindowPlanTest,
                         public testing::WithParamInterface<FirmwareVariant> {};

TEST_P(WindowRowVariant, IsTheCleanFilesBytesOrRefusedWithTheChipUntouched) {
    const FirmwareVariant& v = GetParam();
    ASSERT_FALSE(v.content.isEmpty()) << "the sample is built with the tests";
    const QString expected_file = path(QStringLiteral("expected.bin"));
    ASSERT_TRUE(
        srec_cat({sample("app.hex"), QStringLiteral("-intel"), QStringLiteral("-fill"),
                  QStringLiteral("0xFF"), hex(FLASH_BASE), hex(FLASH_BASE + chip->flash_size()),
                  QStringLiteral("-offset"), QStringLiteral("-") + hex(FLASH_BASE),
                  QStringLiteral("-o"), expected_file, QStringLiteral("-binary")}));
    QFile expected(expected_file);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QByteArray want = expected.readAll();
    write_file(v.file_name, v.content);
    for (const int row : {1, 2}) {
        SCOPED_TRACE(row);
        make_chip({});
        const QByteArray erased = chip->flash();
        KelvoProgrammer& w = open_window();
        set_row(w, row, path(v.file_name), row == 2 ? QStringLiteral("0x08000000") : QString());
        pick_port(w.portComboBox);
        ASSERT_TRUE(run_download(w));
        if (v.readable) {
            EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
            EXPECT_TRUE(chip->flash() == want) << "the flash differs from srec_cat's image";
        } else {
            EXPECT_EQ(status(), QStringLiteral("Error"));
            EXPECT_TRUE(log().contains(v.file_name)) << log().toStdString();
            EXPECT_TRUE(chip->wire_log().isEmpty()) << log().toStdString();
            EXPECT_TRUE(chip->flash() == erased);
        }
        window.reset();
        QFile::remove(path(QStringLiteral("config.ini"))); // the next window starts with no rows
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WindowRowVariant, testing::ValuesIn(window_variants()),
                         [](const testing::TestParamInfo<FirmwareVariant>& info) {
                             return info.param.name;
                         });

} // namespace
