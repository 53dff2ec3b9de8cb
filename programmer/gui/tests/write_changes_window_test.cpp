// The window writes only what the chip does not already hold, unless "Full erase and write" is
// checked: what reaches the chip, what the flash holds afterwards, the bar, and the per-image
// report under the unchanged status texts. Over the simulated chip on virtual time.

#include "close_prompt.h"
#include "download_settings.h"
#include "random_bytes.h"
#include "sim_window_fixture.h"

#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <algorithm>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace bootloader;

constexpr int PAGE = 2048;

// `old` with every byte of page `page` changed.
QByteArray with_page_changed(QByteArray old, int page) {
    for (int i = page * PAGE; i < (page + 1) * PAGE && i < old.size(); ++i)
        old[i] = static_cast<char>(~old[i]);
    return old;
}

// `image` with page `page` blank, as an erased chip holds it.
QByteArray with_page_blank(QByteArray image, int page) {
    image.replace(page * PAGE, PAGE, QByteArray(PAGE, '\xFF'));
    return image;
}

class WriteChangesWindowTest : public SimWindowFixture {
protected:
    // A chip whose flash holds `old` from its start, the rest erased.
    void make_chip_holding(const QByteArray& old, uint32_t erase_unit = 2048) {
        SimulatedChipConfig config;
        config.erase_unit = erase_unit;
        make_chip(config);
        QByteArray flash(static_cast<int>(chip->flash_size()), '\xFF');
        flash.replace(0, old.size(), old);
        chip->set_flash(flash);
    }

    // Row 1 with `image`, the chip picked; the download not started.
    KelvoProgrammer& window_with_row(const QByteArray& image) {
        write_file(QStringLiteral("a.bin"), image);
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
        pick_port(w.portComboBox);
        return w;
    }

    static QString line_for(const char* how, qint64 written, qint64 size) {
        return QStringLiteral("a.bin in row 1 at 0x08000000: %1, %2 / %3 bytes written")
            .arg(QString::fromLatin1(how))
            .arg(written)
            .arg(size);
    }
};

struct OutcomeCase {
    const char* name;
    QByteArray old;   // what the chip holds from its start before the download
    QByteArray image; // what row 1 writes there
    uint32_t erase_unit;
    bool full;
    int erases;
    int chunks;
    const char* how;
    qint64 written;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OutcomeCase> outcome_cases() {
    const QByteArray five = random_bytes(5000, 1); // pages 0, 1 and the first 904 bytes of 2
    const QByteArray three = random_bytes(3 * PAGE, 2);
    const QByteArray sixteen = random_bytes(16 * PAGE, 3);
    const QByteArray fresh; // an erased chip
    return {
        {"identical", five, five, 2048, false, 0, 0, "unchanged", 0},
        {"one_page_changed", with_page_changed(three, 1), three, 2048, false, 1, 4,
         "partly written", PAGE},
        // The chip reads erased where the image goes: nothing to erase.
        {"first_write", fresh, five, 2048, false, 0, 10, "fully written", 5000},
        // Pages 0 and 2 differ but read erased, so neither is erased; the blank page 1 matches.
        {"blank_page_on_erased_chip", fresh, with_page_blank(three, 1), 2048, false, 0, 8,
         "partly written", 2 * PAGE},
        {"identical_full_write", five, five, 2048, true, 1, 10, "fully written", 5000},
        // A 16 KiB erase unit: erasing page 3 wipes pages 0 to 7, the whole-image check fails;
        // pages 4 to 7, left to that check, now read erased and are written; the check fails
        // again, for pages 0 to 2, and the guard erases and writes all of it.
        {"guard_on_larger_erase_unit", with_page_changed(sixteen, 3), sixteen, 16384, false, 2,
         4 + 16 + 64, "rewritten after the guard", PAGE + 4 * PAGE + 16 * PAGE},
    };
}

class WriteOutcomeTest : public WriteChangesWindowTest,
                         public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(WriteOutcomeTest, ChipHoldsTheImageAndTheWindowSaysHowItGotThere) {
    const OutcomeCase& c = GetParam();
    make_chip_holding(c.old, c.erase_unit);
    QByteArray expected_flash = chip->flash();
    expected_flash.replace(0, c.image.size(), c.image);
    KelvoProgrammer& w = window_with_row(c.image);
    w.action_full_write->setChecked(c.full);
    chip->clear_log();
    QSignalSpy bar(w.progressBar, &QProgressBar::valueChanged);

    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));

    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(log(), QStringLiteral("Download files successfully"));
    EXPECT_EQ(w.progressBar->value(), 100);
    EXPECT_TRUE(chip->flash() == expected_flash) << "the flash differs from the image";
    EXPECT_EQ(count_of(CMD_ERASE), c.erases);
    EXPECT_EQ(count_of(CMD_FLASH), c.chunks);

    const QString line = line_for(c.how, c.written, c.image.size());
    EXPECT_EQ(w.download_report(), QStringList{line});
    EXPECT_EQ(w.log_label()->toolTip(), QStringLiteral("Download files successfully\n") + line);

    // Skipped bytes count as done: the bar climbs to 99 and never goes back before the 100.
    QVector<int> values;
    for (const QList<QVariant>& args : bar)
        values << args.at(0).toInt();
    ASSERT_GE(values.size(), 2);
    EXPECT_EQ(values.back(), 100);
    EXPECT_EQ(values[values.size() - 2], 99);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteOutcomeTest, ::testing::ValuesIn(outcome_cases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WriteChangesWindowTest, IdenticalReflashSendsNoEraseAndNoChunk) {
    const QByteArray image = random_bytes(3 * PAGE + 100, 4);
    KelvoProgrammer& w = window_with_row(image);
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the first download"));
    ASSERT_EQ(status(), QStringLiteral("OK"));

    chip->clear_log();
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the second download"));
    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(log(), QStringLiteral("Download files successfully"));
    EXPECT_EQ(count_of(CMD_ERASE), 0);
    EXPECT_EQ(count_of(CMD_FLASH), 0);
    // Both halves of the image match: those two answers cover every byte and are its check.
    EXPECT_EQ(count_of(CMD_VERIFY), 2);
    EXPECT_EQ(w.download_report(), QStringList{line_for("unchanged", 0, image.size())});
}

TEST_F(WriteChangesWindowTest, FullWriteIsKeptInConfigIni) {
    {
        QSettings ini(path(QStringLiteral("config.ini")), QSettings::IniFormat);
        ini.setValue(DownloadSettings::full_write_key(), true);
    }
    const QByteArray image = random_bytes(1000, 5);
    make_chip_holding(image);
    KelvoProgrammer& w = window_with_row(image);
    EXPECT_TRUE(w.action_full_write->isChecked());
    chip->clear_log();
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(count_of(CMD_ERASE), 1);
    EXPECT_EQ(count_of(CMD_FLASH), 2);
    EXPECT_EQ(count_of(CMD_VERIFY), 1);

    w.menu_options->actions().front()->trigger(); // unchecked, as a click in the menu does
    EXPECT_FALSE(w.action_full_write->isChecked());
    w.close();
    const QSettings ini(path(QStringLiteral("config.ini")), QSettings::IniFormat);
    EXPECT_EQ(ini.value(DownloadSettings::full_write_key()).toString(), QStringLiteral("false"));
}

// Two images in one 16 KiB erase unit: erasing the second one's page wipes the first, which
// was already found unchanged; the guard's erase of the first wipes the second, written by then,
// so both are rewritten. Each has one line, with its last outcome.
TEST_F(WriteChangesWindowTest, AnImageTheGuardRewritesLaterHasOneLineWithItsLastOutcome) {
    const QByteArray a = random_bytes(PAGE, 9);
    const QByteArray b = random_bytes(PAGE, 10);
    QByteArray old(4 * PAGE, '\xFF');
    old.replace(0, PAGE, a);
    old.replace(4 * PAGE, PAGE, random_bytes(PAGE, 11)); // b's page needs an erase
    make_chip_holding(old, 16384);
    write_file(QStringLiteral("b.bin"), b);
    KelvoProgrammer& w = window_with_row(a);
    w.checkBox_file2->setChecked(true);
    w.lineEdit_file2->setText(path(QStringLiteral("b.bin")));
    w.lineEdit_addr2->setText(QStringLiteral("0x08002000"));
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));

    EXPECT_EQ(status(), QStringLiteral("OK"));
    EXPECT_EQ(chip->flash().left(PAGE), a);
    EXPECT_EQ(chip->flash().mid(4 * PAGE, PAGE), b);
    EXPECT_EQ(w.download_report().join(QLatin1Char('\n')).toStdString(),
              QStringList({line_for("rewritten after the guard", PAGE, PAGE),
                           QStringLiteral("b.bin in row 2 at 0x08002000: rewritten after the "
                                          "guard, 4096 / 2048 bytes written")})
                  .join(QLatin1Char('\n'))
                  .toStdString());
}

// A stop while chunks go out: the window reports it as it always has (IDLE, empty log, bar 0),
// the chip gets nothing after the chunk under way, and the report says how far the image got.
struct StopCase {
    const char* name;
    bool full;
    int compared; // the CRC checks before the first erase
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopMidWrite : public WriteChangesWindowTest,
                     public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopMidWrite, LeavesTheSameHonestReport) {
    const QByteArray old = random_bytes(6 * PAGE, 6);
    QByteArray image = with_page_changed(with_page_changed(old, 2), 3);
    make_chip_holding(old);
    KelvoProgrammer& w = window_with_row(image);
    w.action_full_write->setChecked(GetParam().full);
    chip->clear_log();
    hold_at(CMD_FLASH, 2);
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    w.downloadButton->click(); // "Stop"
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));

    EXPECT_EQ(status(), QStringLiteral("IDLE"));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(w.progressBar->value(), 0);
    EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));
    EXPECT_EQ(count_of(CMD_FLASH), 2);
    EXPECT_EQ(count_of(CMD_ERASE), 1);
    EXPECT_EQ(count_of(CMD_VERIFY), GetParam().compared); // the image is never checked whole
    EXPECT_EQ(w.download_report(),
              QStringList{QStringLiteral("a.bin in row 1 at 0x08000000: stopped, 1024 / %1 bytes "
                                         "written, not verified")
                              .arg(image.size())});
}

INSTANTIATE_TEST_SUITE_P(Modes, StopMidWrite,
                         ::testing::Values(StopCase{"changed_pages", false, 7},
                                           StopCase{"full_write", true, 0}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WriteChangesWindowTest, StopWhileComparingEndsBeforeTheNextPage) {
    const QByteArray image = random_bytes(8 * PAGE, 7);
    make_chip_holding(with_page_changed(image, 5)); // the search goes on past two answers
    KelvoProgrammer& w = window_with_row(image);
    chip->clear_log();
    hold_at(CMD_VERIFY, 2);
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    w.downloadButton->click(); // "Stop"
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("IDLE"));
    EXPECT_EQ(count_of(CMD_VERIFY), 2);
    EXPECT_EQ(count_of(CMD_ERASE), 0);
    EXPECT_EQ(count_of(CMD_FLASH), 0);
    EXPECT_EQ(w.download_report(),
              QStringList{QStringLiteral("a.bin in row 1 at 0x08000000: stopped, 0 / %1 bytes "
                                         "written, not verified")
                              .arg(image.size())});
}

// A chip that goes silent after a write: Stop cuts the wait for its answer short, and the job
// ends as stopped, not with "Read response header timeout" once the read timeout has run out.
TEST_F(WriteChangesWindowTest, StopDuringASilentAnswerEndsAsStopped) {
    const QByteArray old = random_bytes(4 * PAGE, 9);
    make_chip_holding(old);
    KelvoProgrammer& w = window_with_row(with_page_changed(old, 1));
    w.action_full_write->setChecked(true);
    chip->clear_log();
    chip->add_fault(fault_on(CMD_FLASH, ResponseFault::silence, 0, FOREVER));
    hold_at(CMD_FLASH, 1);
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    w.downloadButton->click(); // "Stop", while the chip is about to stay silent
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("IDLE")) << story();
    EXPECT_TRUE(log().isEmpty()) << story();
    EXPECT_EQ(count_of(CMD_FLASH), 1);
    EXPECT_EQ(count_of(CMD_VERIFY), 0);
}

// Whether the thread sleeps on a futex, as the GUI thread inside QThread::wait() does.
bool sleeps_on_futex(pid_t tid) {
    QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(tid));
    return wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("futex");
}

TEST_F(WriteChangesWindowTest, CloseWhileComparingSendsNothingMore) {
    const QByteArray image = random_bytes(8 * PAGE, 8);
    make_chip_holding(image);
    KelvoProgrammer& w = window_with_row(image);
    chip->clear_log();
    hold_at(CMD_VERIFY, 2);
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    // The job is let go only once the closing window waits for it.
    const pid_t gui = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread holder([&] {
        QElapsedTimer timer;
        timer.start();
        while (!sleeps_on_futex(gui) && timer.elapsed() < REAL_TIME_BOUND_MS)
            std::this_thread::yield();
        gate.release();
    });
    const auto asked = answer_next_question(QMessageBox::Yes);
    w.close();
    holder.join();
    EXPECT_TRUE(asked->answered);
    EXPECT_TRUE(w.current_download_thread()->isFinished());
    EXPECT_EQ(count_of(CMD_VERIFY), 2);
    EXPECT_EQ(count_of(CMD_ERASE), 0);
    EXPECT_EQ(count_of(CMD_FLASH), 0);
}

} // namespace
