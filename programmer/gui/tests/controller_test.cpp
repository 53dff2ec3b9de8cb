// The window's state table: every event in every state, against a simulated chip whose job is
// held at a known request while the event happens.

#include "jobs/DownloadThread.h"
#include "jobs/EraseThread.h"
#include "sim_window_fixture.h"

#include <QSignalSpy>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace bootloader;

enum class State { idle, downloading, erasing };

struct Expect {
    const char* status;
    const char* log;
    int bar;
    const char* button;
    bool downloading;
    bool erasing;
};

struct Transition {
    const char* name;
    State from;
    std::function<void(KelvoProgrammer&)> event;
    Expect after;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

constexpr int BAR_BEFORE = 55; // a bar value no event sets by itself

void click_start(KelvoProgrammer& w) {
    w.downloadButton->click();
}
void click_erase(KelvoProgrammer& w) {
    w.pushButton_erase->click();
}
void change_page(KelvoProgrammer& w) {
    w.tabWidget->setCurrentIndex(1);
}

// clang-format off
const Transition TRANSITIONS[] = {
    {"idle: Start", State::idle, click_start,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"idle: Start, no usable row", State::idle,
     [](KelvoProgrammer& w) { w.checkBox_file1->setChecked(false); click_start(w); },
     {"Error", "Get download files failed", 0, "Start", false, false}},
    {"idle: Start, row without address is skipped", State::idle,
     [](KelvoProgrammer& w) { w.checkBox_file1->setChecked(false);
                              w.checkBox_file2->setChecked(true);
                              w.lineEdit_file2->setText(QStringLiteral("b.bin")); click_start(w); },
     {"Error", "Get download files failed", 0, "Start", false, false}},
    {"idle: Start, no port picked", State::idle,
     [](KelvoProgrammer& w) { w.portComboBox->clear(); click_start(w); },
     {"Error", "Serial setting is invalid", 0, "Start", false, false}},
    {"idle: Start, address not hexadecimal", State::idle,
     [](KelvoProgrammer& w) { w.checkBox_file4->setChecked(true);
                              w.lineEdit_file4->setText(QStringLiteral("d.bin"));
                              w.lineEdit_addr4->setText(QStringLiteral("xyz")); click_start(w); },
     {"Error", "Invalid address: xyz", 0, "Start", false, false}},
    {"idle: Start, address beyond 32 bits", State::idle,
     [](KelvoProgrammer& w) { w.checkBox_file2->setChecked(true);
                              w.lineEdit_file2->setText(QStringLiteral("b.bin"));
                              w.lineEdit_addr2->setText(QStringLiteral("0x108000000")); click_start(w); },
     {"Error", "Address beyond 32 bits: 0x108000000", 0, "Start", false, false}},
    {"idle: Erase All", State::idle, click_erase,
     {"Erasing", "", 0, "Start", false, true}},
    {"idle: Erase All, no port picked", State::idle,
     [](KelvoProgrammer& w) { w.portComboBox->clear(); click_erase(w); },
     {"Error", "Serial setting is invalid", 0, "Start", false, false}},
    {"idle: page changed", State::idle, change_page,
     {"IDLE", "", BAR_BEFORE, "Start", false, false}},

    {"downloading: Start (Stop)", State::downloading, click_start,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"downloading: Erase All", State::downloading, click_erase,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"downloading: progress 42", State::downloading,
     [](KelvoProgrammer& w) { w.onchange_progressbar_value(42); },
     {"Downloading", "", 42, "Stop", true, false}},
    {"downloading: progress 100", State::downloading,
     [](KelvoProgrammer& w) { w.onchange_progressbar_value(100); },
     {"OK", "Download files successfully", 100, "Start", false, false}},
    {"downloading: progress -1", State::downloading,
     [](KelvoProgrammer& w) { w.onchange_progressbar_value(-1); },
     {"IDLE", "", 0, "Start", false, false}},
    {"downloading: error", State::downloading,
     [](KelvoProgrammer& w) { w.onerror_download_thread(QStringLiteral("Flash error")); },
     {"Error", "Flash error", 0, "Start", false, false}},
    {"downloading: page changed", State::downloading, change_page,
     {"IDLE", "", BAR_BEFORE, "Stop", true, false}},

    {"erasing: Start", State::erasing, click_start,
     {"Erasing", "", 0, "Start", false, true}},
    {"erasing: Erase All", State::erasing, click_erase,
     {"Erasing", "", 0, "Start", false, true}},
    {"erasing: progress 100", State::erasing,
     [](KelvoProgrammer& w) { w.onchange_erase_progressbar_value(100); },
     {"OK", "Erase successfully", 100, "Start", false, false}},
    {"erasing: error", State::erasing,
     [](KelvoProgrammer& w) { w.onerror_erase_thread(QStringLiteral("Erase error")); },
     {"Error", "Erase error", 0, "Start", false, false}},
    {"erasing: page changed", State::erasing, change_page,
     {"IDLE", "", 0, "Start", false, true}},
};
// clang-format on

class StateTableTest : public SimWindowFixture, public ::testing::WithParamInterface<Transition> {
protected:
    // Idle, with a usable row 1 and the simulated chip picked; or a job held at its first erase,
    // or (a download, whose blank sectors need none) its first chunk.
    void enter(State state) {
        write_file(QStringLiteral("a.bin"), QByteArray(1024, '\x5a'));
        KelvoProgrammer& w = open_window();
        w.checkBox_file1->setChecked(true);
        w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
        pick_port(w.portComboBox);
        w.progressBar->setValue(BAR_BEFORE);
        if (state == State::idle)
            return;
        hold_at(state == State::downloading ? CMD_FLASH : CMD_ERASE, 1);
        if (state == State::downloading)
            click_start(w);
        else
            click_erase(w);
        ASSERT_TRUE(job_held());
    }
};

TEST_P(StateTableTest, EventInState) {
    const Transition& t = GetParam();
    enter(t.from);
    KelvoProgrammer& w = *window;
    DownloadThread* download_before = w.current_download_thread();
    EraseThread* erase_before = w.current_erase_thread();

    t.event(w);

    EXPECT_EQ(status(), QString::fromLatin1(t.after.status));
    EXPECT_EQ(log(), QString::fromLatin1(t.after.log));
    EXPECT_EQ(w.progressBar->value(), t.after.bar);
    EXPECT_EQ(w.downloadButton->text(), QString::fromLatin1(t.after.button));
    EXPECT_EQ(w.is_downloading(), t.after.downloading);
    EXPECT_EQ(w.is_erasing(), t.after.erasing);
    EXPECT_FALSE(w.is_downloading() && w.is_erasing());
    // Ignored and failed clicks create no job.
    const bool starts_download = t.from == State::idle && t.after.downloading;
    const bool starts_erase = t.from == State::idle && t.after.erasing;
    if (!starts_download) {
        EXPECT_EQ(w.current_download_thread(), download_before);
    }
    if (!starts_erase) {
        EXPECT_EQ(w.current_erase_thread(), erase_before);
    }
    if (!t.after.downloading) {
        EXPECT_TRUE(w.current_download_files().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(AllEvents, StateTableTest, ::testing::ValuesIn(TRANSITIONS),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

using ControllerTest = SimWindowFixture;

TEST_F(ControllerTest, StopTakesEffectAtTheNextChunk) {
    write_file(QStringLiteral("a.bin"), QByteArray(512 * 8, '\x11'));
    KelvoProgrammer& w = open_window();
    w.action_full_write->setChecked(true); // no comparison: only erase, chunks and the last verify
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
    pick_port(w.portComboBox);
    hold_at(CMD_FLASH, 3);
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    w.downloadButton->click(); // "Stop"
    EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Stop"));
    EXPECT_EQ(status(), QStringLiteral("Downloading"));
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("IDLE"));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(w.progressBar->value(), 0);
    EXPECT_EQ(w.downloadButton->text(), QStringLiteral("Start"));
    EXPECT_EQ(count_of(CMD_FLASH), 3); // the held chunk went out; none after it
    EXPECT_EQ(count_of(CMD_VERIFY), 0);
}

TEST_F(ControllerTest, RateAndRowsAreTakenAtStartOnly) {
    write_file(QStringLiteral("a.bin"), QByteArray(600, '\x22'));
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
    pick_port(w.portComboBox);
    w.baudComboBox->setCurrentText(QStringLiteral("460800"));
    EXPECT_EQ(w.current_baudrate(), std::optional<int>(460800));
    hold_at(CMD_FLASH, 1); // the chip reads erased: no erase comes first
    w.downloadButton->click();
    ASSERT_TRUE(job_held());
    // Edits while the job runs do not reach it.
    w.baudComboBox->setCurrentText(QStringLiteral("115200"));
    w.lineEdit_file1->setText(QStringLiteral("/nonexistent.bin"));
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("OK"));
    // The image went at the rate picked at the start; the chip is back at the first rate after.
    int flashes = 0;
    for (const WireRecord& r : chip->wire_log()) {
        if (static_cast<uint8_t>(r.bytes[1]) == bootloader::CMD_FLASH) {
            EXPECT_EQ(r.host_baud, 460800);
            ++flashes;
        }
    }
    EXPECT_GT(flashes, 0);
    EXPECT_EQ(chip->baudrate(), bootloader::DEFAULT_BAUD);
    EXPECT_EQ(chip->flash().left(600), QByteArray(600, '\x22'));
}

TEST_F(ControllerTest, NextStartShowsDownloadingWhileTheBarKeepsItsValue) {
    write_file(QStringLiteral("a.bin"), QByteArray(100, '\x33'));
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
    pick_port(w.portComboBox);
    w.downloadButton->click();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(w.progressBar->value(), 100);

    // An image that differs, so the second download erases (it would skip the same one).
    write_file(QStringLiteral("a.bin"), QByteArray(100, '\x34'));
    hold_at(CMD_ERASE, 1); // counted from here: the second download's erase
    w.downloadButton->click();
    EXPECT_EQ(status(), QStringLiteral("Downloading"));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(w.progressBar->value(), 100);
    ASSERT_TRUE(job_held());
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_downloading(); }, "the end of the download"));
    EXPECT_EQ(status(), QStringLiteral("OK"));
}

TEST_F(ControllerTest, PortFieldFollowsEveryPicker) {
    KelvoProgrammer& w = open_window();
    pick_port(w.portComboBox);
    EXPECT_EQ(w.current_port(), std::optional<QString>(port_name()));
    w.portComboBox->clear();
    EXPECT_EQ(w.current_port(), std::optional<QString>(QString()));
    pick_port(w.comboBox_option1_port);
    EXPECT_EQ(w.current_port(), std::optional<QString>(port_name()));
}

} // namespace

namespace {

using namespace bootloader;

TEST_F(ControllerTest, EraseUsesTheRatePickedAtItsStart) {
    KelvoProgrammer& w = open_window();
    pick_port(w.portComboBox);
    w.baudComboBox->setCurrentText(QStringLiteral("230400"));
    hold_at(CMD_RDREG, 1);
    w.pushButton_erase->click();
    ASSERT_TRUE(job_held());
    w.baudComboBox->setCurrentText(QStringLiteral("1000000")); // too late for this job
    gate.release();
    ASSERT_TRUE(process_until([&] { return !w.is_erasing(); }, "the end of the erase"));
    EXPECT_EQ(status(), QStringLiteral("OK"));
    // The erase went at the rate picked at the start, then the chip was switched back.
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
    const QVector<WireRecord> wire = chip->wire_log();
    ASSERT_GE(wire.size(), 2);
    EXPECT_EQ(static_cast<uint8_t>(wire[wire.size() - 2].bytes[1]), CMD_ERASE);
    EXPECT_EQ(wire[wire.size() - 2].host_baud, 230400);
    EXPECT_EQ(static_cast<uint8_t>(wire.back().bytes[1]), CMD_BAUDRATE);
    EXPECT_EQ(wire.back().host_baud, 230400);
}

// The state of the calling thread as the kernel reports it: whether it sleeps on a futex, as a
// thread inside QThread::wait() does.
bool sleeps_on_futex(pid_t tid) {
    QFile wchan(QStringLiteral("/proc/self/task/%1/wchan").arg(tid));
    if (!wchan.open(QIODevice::ReadOnly))
        return false;
    return wchan.readAll().contains("futex");
}

// A job whose thread has reported its end but not yet returned from run() must not be replaced
// before it returns: the window waits for it. The test holds the first job right after its last
// report and lets it go only once the GUI thread sleeps in that wait; a window that did not wait
// would destroy a running thread (Qt aborts the process) or start the new job beside it.
struct ReplaceCase {
    const char* name;
    bool download;
};

class ReplaceRunningJob : public SimWindowFixture,
                          public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceRunningJob, WaitsForThePreviousThreadToReturn) {
    const bool download = GetParam().download;
    write_file(QStringLiteral("a.bin"), QByteArray(700, '\x44'));
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
    pick_port(w.portComboBox);
    const auto click = [&] { (download ? w.downloadButton : w.pushButton_erase)->click(); };
    const auto busy = [&] { return download ? w.is_downloading() : w.is_erasing(); };
    // One verify per download, the last: the second download writes the same image again.
    w.action_full_write->setChecked(true);

    // Shared with the first job's thread, which may outlive this body when an assertion fails.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool let_go = false;
        std::atomic<bool> holding{false};
        void release() {
            std::lock_guard<std::mutex> lock(mutex);
            let_go = true;
            changed.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    // Whatever ends the test, the first job's thread is let go before the window waits for it.
    const std::unique_ptr<Hold, std::function<void(Hold*)>> let_go_at_end(
        hold.get(), [](Hold* h) { h->release(); });
    hold_at(download ? CMD_VERIFY : CMD_ERASE, 1);
    click();
    ASSERT_TRUE(job_held());
    // Held inside run(), right after its last report: a thread that is still running.
    const auto hold_after_report = [hold](int progress) {
        if (progress != 100)
            return;
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->holding = true;
        hold->changed.wait_for(lock, std::chrono::milliseconds(REAL_TIME_BOUND_MS),
                               [&] { return hold->let_go; });
        hold->holding = false;
    };
    if (download)
        QObject::connect(w.current_download_thread(), &DownloadThread::download_progress_signal,
                         w.current_download_thread(), hold_after_report, Qt::DirectConnection);
    else
        QObject::connect(w.current_erase_thread(), &EraseThread::erase_progress_signal,
                         w.current_erase_thread(), hold_after_report, Qt::DirectConnection);
    gate.release();
    // Reported (the window is idle again) and held: its thread has not returned yet.
    ASSERT_TRUE(process_until([&] { return !busy() && hold->holding; }, "the end report of job 1"));

    const pid_t gui = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> released_while_gui_waited{false};
    std::thread holder([&] {
        QElapsedTimer timer;
        timer.start();
        while (!sleeps_on_futex(gui) && timer.elapsed() < REAL_TIME_BOUND_MS)
            std::this_thread::yield();
        released_while_gui_waited = timer.elapsed() < REAL_TIME_BOUND_MS;
        hold->release();
    });
    chip->set_request_hook(nullptr);
    click(); // the second job: the window must first wait for the first one's thread
    const bool first_returned_before_click_ended = !hold->holding && released_while_gui_waited;
    holder.join();
    EXPECT_TRUE(first_returned_before_click_ended)
        << "the second job was started while the first one's thread was still running";
    ASSERT_TRUE(process_until([&] { return !busy(); }, "the end of job 2"));
    EXPECT_EQ(status(), QStringLiteral("OK")) << log().toStdString();
    EXPECT_EQ(count_of(download ? CMD_VERIFY : CMD_ERASE), 2);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ReplaceRunningJob,
                         ::testing::Values(ReplaceCase{"download", true},
                                           ReplaceCase{"erase", false}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
