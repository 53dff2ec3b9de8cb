// The real window against a simulated chip: downloads and erases from click to flash content.

#include "sim_window_fixture.h"

#include <QRandomGenerator>
#include <QSignalSpy>

namespace {

using namespace bootloader;

// The fixed seed gives the same bytes on each run, so a failed flash comparison can be repeated.
// The loop writes the whole array before it is returned, which is why it may start uninitialized.
QByteArray random_image(int size, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = static_cast<char>(gen.bounded(256));
    return data;
}

// Tests work the window's own widgets, let events run until the job ends, then compare the labels,
// the bar, the chip's request counts and its flash. Downloads start from window_with_two_images(),
// erases from a plain open_window().
class EndToEndTest : public SimWindowFixture {
protected:
    // Row 1 (at 0x08000000) and row 3 (at 0x08010000) checked with two images.
    KelvoProgrammer& window_with_two_images() {
        write_file(QStringLiteral("boot.bin"), image1);
        write_file(QStringLiteral("app.bin"), image2);
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        // Row 1 gets no address here, because its field is disabled and holds 0x08000000. Row 3
        // lies 0x10000 above it, which is the offset used in the flash checks.
        w.lineEdit_file1->setText(path(QStringLiteral("boot.bin")));
        w.checkBox_file3->setChecked(true);
        w.lineEdit_file3->setText(path(QStringLiteral("app.bin")));
        w.lineEdit_addr3->setText(QStringLiteral("0x08010000"));
        pick_port(w.portComboBox);
        return w;
    }

    // The click starts the job, and events are then processed until is_downloading() turns false.
    // A true result means that the download ended, even in an error, so callers check the status
    // label themselves.
    testing::AssertionResult run_download(KelvoProgrammer& w) {
        w.downloadButton->click();
        return process_until([&] { return !w.is_downloading(); }, "the end of the download");
    }

    const QByteArray image1 = random_image(5000, 1);
    const QByteArray image2 = random_image(1537, 2);
};

TEST_F(EndToEndTest, TwoImagesLandByteForByte) {
    KelvoProgrammer& w = window_with_two_images();
    // The spy is attached before the click so that it records the whole climb.
    QSignalSpy bar(w.progressBar, &QProgressBar::valueChanged);
    ASSERT_TRUE(run_download(w));

    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(log(), QStringLiteral("Download files successfully"));
    EXPECT_EQ(w.progressBar->value(), 100);
    EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));

    const QByteArray flash = chip->flash();
    EXPECT_EQ(flash.mid(0, image1.size()), image1);
    EXPECT_EQ(flash.mid(0x10000, image2.size()), image2);
    // The gap of 0x10000 - 5000 = 60536 bytes must still read erased: nothing spilled past the
    // first image or in front of the second.
    EXPECT_EQ(flash.mid(image1.size(), 0x10000 - image1.size()),
              QByteArray(0x10000 - image1.size(), '\xff'));

    // 10 + 4 chunks: the bar climbs, never shows 100 before the end, then 100.
    QVector<int> values;
    for (const auto& args : bar)
        values << args.at(0).toInt();
    ASSERT_FALSE(values.isEmpty());
    EXPECT_EQ(values.last(), 100);
    for (int i = 0; i + 1 < values.size(); ++i) {
        EXPECT_LE(values[i], values[i + 1]);
        EXPECT_LT(values[i], 100);
    }
    // The counts fit chunks of 512 bytes: 5000 is 9 * 512 + 392, so 10 chunks, and 1537 is 3 * 512
    // + 1, so 4 chunks with a single byte in the last.
    EXPECT_EQ(count_of(CMD_FLASH), 10 + 4);
    // On an erased chip every page differs: a CRC check for each of the 3 + 1 pages before the
    // erases, one per image, and the first image once more after the second image's erase.
    EXPECT_EQ(count_of(CMD_VERIFY), 3 + 1 + 2 + 1);
}

TEST_F(EndToEndTest, ImagesPersistInTheDemoFlashFile) {
    make_chip({1, true, path(QStringLiteral("demo-flash.bin"))});
    KelvoProgrammer& w = window_with_two_images();
    ASSERT_TRUE(run_download(w));
    EXPECT_EQ(status(), QStringLiteral("OK"));
    QFile f(path(QStringLiteral("demo-flash.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray stored = f.readAll();
    EXPECT_EQ(stored.mid(0, image1.size()), image1);
    EXPECT_EQ(stored.mid(0x10000, image2.size()), image2);
}

// Pairs a fault for the simulated chip with the exact log text it must lead to. The number in the
// rule picks the request of that kind, counted from 0, so 3 means the fourth.
struct FaultCase {
    const char* name;
    FaultRule rule;
    const char* text;
};

// clang-format off
const FaultCase FAULTS[] = {
    {"flash refused", fault_on(CMD_FLASH, ResponseFault::status, 3), "Flash error"},
    {"erase refused", fault_on(CMD_ERASE, ResponseFault::status, 1), "Erase error"},
    {"verify refused", fault_on(CMD_VERIFY, ResponseFault::status, 0), "Verify error"},
    {"rate refused", fault_on(CMD_BAUDRATE, ResponseFault::status, 0), "Set_baudrate error"},
    {"bad crc", fault_on(CMD_FLASH, ResponseFault::bad_crc, 5), "Response crc error"},
    {"silent chip", fault_on(CMD_FLASH, ResponseFault::silence, 2), "Read response header timeout"},
    {"wrong start", fault_on(CMD_FLASH, ResponseFault::wrong_start, 1), "Wrong response packet"},
    {"oversize", fault_on(CMD_VERIFY, ResponseFault::oversize_length, 1), "Wrong response packet length"},
};
// clang-format on

TEST_F(EndToEndTest, FaultMidDownloadShowsItsTextAndLeavesTheWindowReady) {
    for (const FaultCase& c : FAULTS) {
        SCOPED_TRACE(c.name);
        make_chip({});
        KelvoProgrammer& w = window_with_two_images();
        // The whole-image write, so the nth request of a kind is the nth of that write (the
        // page comparisons would take the first checks, and the guard would repair a refused
        // one).
        w.action_full_write->setChecked(true);
        chip->add_fault(c.rule);
        ASSERT_TRUE(run_download(w));
        EXPECT_EQ(status(), QStringLiteral("Error"));
        EXPECT_EQ(log(), QString::fromLatin1(c.text));
        EXPECT_EQ(w.progressBar->value(), 0);
        EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));

        // Ready for a new start, which now succeeds.
        chip->clear_faults();
        // The same window and chip run again, so the failed attempt must have left no state that
        // blocks a start, and its partly written flash must be written over.
        ASSERT_TRUE(run_download(w));
        EXPECT_EQ(status(), QStringLiteral("OK"));
        EXPECT_EQ(chip->flash().mid(0x10000, image2.size()), image2);
    }
}

TEST_F(EndToEndTest, MissingImageFailsBeforeAnyErase) {
    KelvoProgrammer& w = window_with_two_images();
    // The row still holds the path when the file disappears. Row 1 is valid on its own, so zero
    // erases show that a bad later row stops the job before the chip is changed.
    QFile::remove(path(QStringLiteral("app.bin")));
    ASSERT_TRUE(run_download(w));
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_TRUE(log().contains(QStringLiteral("app.bin"))) << log().toStdString();
    EXPECT_EQ(count_of(CMD_ERASE), 0);
}

TEST_F(EndToEndTest, EraseAllErasesTheWholeFlash) {
    for (quint32 cfg : {0u, 1u}) {
        SCOPED_TRACE(cfg);
        make_chip({cfg, true, QString()});
        // Zeros are the opposite of erased, so flash that already read 0xff can't make this pass.
        chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\0'));
        KelvoProgrammer& w = open_window();
        write_file(QStringLiteral("unused.bin"), "x"); // the rows play no part in an erase
        pick_port(w.portComboBox);
        // The bar starts from 70 because setting a value it already has emits no signal: from 0,
        // the reset at the click would go unseen. The spy comes after this line so that the 70
        // isn't counted.
        w.progressBar->setValue(70);
        QSignalSpy bar(w.progressBar, &QProgressBar::valueChanged);
        w.pushButton_erase->click();
        EXPECT_EQ(status(), QStringLiteral("Erasing"));
        ASSERT_TRUE(process_until([&] { return !w.is_erasing(); }, "the end of the erase"));
        EXPECT_EQ(status(), QStringLiteral("OK"));
        EXPECT_EQ(log(), QStringLiteral("Erase successfully"));
        ASSERT_EQ(bar.count(), 2); // 0 at the click, then 100 in one step
        EXPECT_EQ(bar.at(0).at(0).toInt(), 0);
        EXPECT_EQ(bar.at(1).at(0).toInt(), 100);
        EXPECT_EQ(chip->flash(), QByteArray(static_cast<int>(chip->flash_size()), '\xff'));
    }
}

TEST_F(EndToEndTest, FailedEraseKeepsTheBarAtZero) {
    KelvoProgrammer& w = open_window();
    pick_port(w.portComboBox);
    chip->add_fault(fault_on(CMD_ERASE, ResponseFault::status, 0));
    w.pushButton_erase->click();
    ASSERT_TRUE(process_until([&] { return !w.is_erasing(); }, "the end of the erase"));
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_EQ(log(), QStringLiteral("Erase error"));
    EXPECT_EQ(w.progressBar->value(), 0);
}

TEST_F(EndToEndTest, NoChipAnsweringReportsTheConnectFailure) {
    KelvoProgrammer& w = window_with_two_images();
    // The silence starts at the first request and has no end, so repeated attempts to connect
    // would fail as well.
    chip->add_fault(fault_on(ANY_COMMAND, ResponseFault::silence, 0, FOREVER));
    ASSERT_TRUE(run_download(w));
    EXPECT_EQ(status(), QStringLiteral("Error"));
    EXPECT_EQ(log(), QStringLiteral("Connect failed: Read response header timeout"));
}

} // namespace
