// Nothing changes under a running job: what the job was started from is locked while it runs
// and given back however it ends; closing the window under a job asks first.

#include "close_prompt.h"
#include "sim_window_fixture.h"

#include <QMenu>
#include <QTest>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace bootloader;

// Whether the thread sleeps on a futex, as one inside QThread::wait() does.
bool sleeps_on_futex(pid_t tid) {
    QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(tid));
    return wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("futex");
}

enum class Job { download, erase };
enum class End { success, failure, stop };

struct EndCase {
    const char* name;
    Job job;
    End end;
    const char* status;
    const char* log;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

const EndCase END_CASES[] = {
    {"download_success", Job::download, End::success, "OK", "Download files successfully"},
    {"download_failure", Job::download, End::failure, "Error", "Flash error"},
    {"download_stop", Job::download, End::stop, "IDLE", ""},
    {"erase_success", Job::erase, End::success, "OK", "Erase successfully"},
    {"erase_failure", Job::erase, End::failure, "Error", "Erase error"},
};

class BusyWindowTest : public SimWindowFixture {
protected:
    // Row 1 with an image, row 3 with a HEX file (its address field shows the file's start and
    // can't be edited), the simulated chip picked.
    KelvoProgrammer& ready_window() {
        write_file(QStringLiteral("app.bin"), QByteArray(4096, '\x42'));
        write_file(QStringLiteral("data.hex"),
                   ":020000040801F1\n:0400000001020304F2\n:00000001FF\n");
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("app.bin")));
        w.lineEdit_file3->setText(path(QStringLiteral("data.hex")));
        pick_port(w.portComboBox);
        return w;
    }

    // Every widget a running job was started from, with whether it is enabled when idle.
    static QVector<std::pair<QWidget*, bool>> job_inputs(KelvoProgrammer& w) {
        QVector<std::pair<QWidget*, bool>> inputs{
            {w.portComboBox, true},     {w.baudComboBox, true},     {w.checkBox_file1, true},
            {w.lineEdit_file1, true},   {w.pushButton_file1, true}, {w.lineEdit_addr1, false},
            {w.checkBox_file2, true},   {w.lineEdit_file2, true},   {w.pushButton_file2, true},
            {w.lineEdit_addr2, true},   {w.checkBox_file3, true},   {w.lineEdit_file3, true},
            {w.pushButton_file3, true}, {w.lineEdit_addr3, false},  {w.checkBox_file4, true},
            {w.lineEdit_file4, true},   {w.pushButton_file4, true}, {w.lineEdit_addr4, true},
            {w.checkBox_file5, true},   {w.lineEdit_file5, true},   {w.pushButton_file5, true},
            {w.lineEdit_addr5, true},   {w.checkBox_file6, true},   {w.lineEdit_file6, true},
            {w.pushButton_file6, true}, {w.lineEdit_addr6, true},   {w.menu_options, true}};
        return inputs;
    }

    // Idle: every input as the layout and the rows make it, Start and Erase All live.
    static void expect_idle_controls(KelvoProgrammer& w) {
        for (const auto& [widget, enabled] : job_inputs(w))
            EXPECT_EQ(widget->isEnabled(), enabled) << widget->objectName().toStdString();
        EXPECT_TRUE(w.menu_options->menuAction()->isEnabled());
        EXPECT_TRUE(w.downloadButton->isEnabled());
        EXPECT_TRUE(w.pushButton_erase->isEnabled());
    }
};

class JobEndTest : public BusyWindowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(JobEndTest, InputsAreLockedWhileTheJobRunsAndComeBackWhateverItsEnd) {
    const EndCase& c = GetParam();
    KelvoProgrammer& w = ready_window();
    expect_idle_controls(w);
    if (c.end == End::failure)
        chip->add_fault(status_on(c.job == Job::download ? CMD_FLASH : CMD_ERASE, 1));
    // A download to an erased chip sends no erase: it is held at its first chunk.
    hold_at(c.job == Job::download ? CMD_FLASH : CMD_ERASE, 1);
    (c.job == Job::download ? w.downloadButton : w.pushButton_erase)->click();
    ASSERT_TRUE(job_held());

    for (const auto& [widget, enabled] : job_inputs(w))
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_FALSE(w.menu_options->menuAction()->isEnabled()); // greyed in the menu bar
    EXPECT_TRUE(w.downloadButton->isEnabled());              // Start/Stop stays live
    EXPECT_EQ(w.pushButton_erase->isEnabled(), c.job == Job::erase);
    // A user's typing and clicks reach nothing.
    QTest::keyClicks(w.lineEdit_file1, QStringLiteral("x"));
    QTest::mouseClick(w.checkBox_file1, Qt::LeftButton);
    EXPECT_EQ(w.lineEdit_file1->text(), path(QStringLiteral("app.bin")));
    EXPECT_TRUE(w.checkBox_file1->isChecked());

    if (c.end == End::stop)
        w.downloadButton->click(); // "Stop"
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading() && !w.is_erasing(); },
                              "the end of the job"));
    EXPECT_EQ(status(), QString::fromLatin1(c.status)) << log().toStdString();
    EXPECT_EQ(log(), QString::fromLatin1(c.log));
    expect_idle_controls(w);
}

INSTANTIATE_TEST_SUITE_P(Ends, JobEndTest, ::testing::ValuesIn(END_CASES),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// A Start or an Erase All refused before any job leaves everything as it was.
TEST_F(BusyWindowTest, ARefusedStartLocksNothing) {
    KelvoProgrammer& w = ready_window();
    w.checkBox_file2->setChecked(true);
    w.lineEdit_file2->setText(QStringLiteral("b.bin")); // no address
    w.downloadButton->click();
    EXPECT_EQ(log(), QStringLiteral("Row 2: no address for b.bin"));
    expect_idle_controls(w);
    w.portComboBox->setEditText(QString());
    w.pushButton_erase->click();
    EXPECT_EQ(log(), QStringLiteral("Serial setting is invalid"));
    expect_idle_controls(w);
}

struct CloseCase {
    const char* name;
    Job job;
    QMessageBox::StandardButton answer;
    const char* question;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosePromptTest : public BusyWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosePromptTest, ClosingUnderAJobAsksFirst) {
    const CloseCase& c = GetParam();
    KelvoProgrammer& w = ready_window();
    w.action_full_write->setChecked(true); // one erase, then the chunks
    w.show();
    hold_at(CMD_ERASE, 1);
    (c.job == Job::download ? w.downloadButton : w.pushButton_erase)->click();
    ASSERT_TRUE(job_held());
    QThread* job = c.job == Job::download ? static_cast<QThread*>(w.current_download_thread())
                                          : w.current_erase_thread();
    const auto asked = answer_next_question(c.answer);
    if (c.answer == QMessageBox::Yes) {
        // The job is let go only once the window, told to stop it, waits for it: it must then
        // send nothing more.
        const pid_t gui = static_cast<pid_t>(syscall(SYS_gettid));
        std::thread holder([&] {
            QElapsedTimer timer;
            timer.start();
            while (!(asked->answered && sleeps_on_futex(gui)) &&
                   timer.elapsed() < REAL_TIME_BOUND_MS)
                std::this_thread::yield();
            gate.release();
        });
        const bool closed = w.close();
        holder.join();
        EXPECT_TRUE(asked->answered);
        EXPECT_EQ(asked->text, QString::fromLatin1(c.question));
        EXPECT_TRUE(closed);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(job->isFinished()); // stopped and waited for before the window went
        EXPECT_EQ(count_of(CMD_ERASE), 1);
        EXPECT_EQ(count_of(CMD_FLASH), 0);
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("config.ini"))));
        return;
    }
    gate.release(); // the job goes on while the user reads the question
    const bool closed = w.close();
    EXPECT_TRUE(asked->answered);
    EXPECT_EQ(asked->text, QString::fromLatin1(c.question));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("config.ini")))); // nothing saved: not closing
    ASSERT_TRUE(process_until([&] { return !w.is_downloading() && !w.is_erasing(); },
                              "the end of the job"));
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    if (c.job == Job::download) {
        EXPECT_EQ(chip->flash().left(4096), QByteArray(4096, '\x42'));
    } else {
        EXPECT_EQ(chip->flash(), QByteArray(chip->flash().size(), '\xff'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClosePromptTest,
    ::testing::Values(CloseCase{"download_yes", Job::download, QMessageBox::Yes,
                                "A download is running. Stop it and close?"},
                      CloseCase{"download_no", Job::download, QMessageBox::No,
                                "A download is running. Stop it and close?"},
                      CloseCase{"erase_yes", Job::erase, QMessageBox::Yes,
                                "An erase is running. Stop it and close?"},
                      CloseCase{"erase_no", Job::erase, QMessageBox::No,
                                "An erase is running. Stop it and close?"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// An idle window closes without a question.
TEST_F(BusyWindowTest, AnIdleWindowClosesWithoutAsking) {
    KelvoProgrammer& w = ready_window();
    w.show();
    EXPECT_TRUE(w.close());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("config.ini"))));
}

// The window has a fixed size: no size grip in its status bar.
TEST_F(BusyWindowTest, TheFixedWindowHasNoSizeGrip) {
    KelvoProgrammer& w = open_window();
    EXPECT_FALSE(w.statusBar()->isSizeGripEnabled());
}

} // namespace
