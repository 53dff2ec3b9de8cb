// The window's state table: every event in every state, against a simulated chip whose job is
// held at a known request while the event happens. The same rows run against the real window,
// driven through its widgets, and against its controller alone, driven through the inputs a start
// reads.

#include "jobs/DownloadThread.h"
#include "jobs/EraseThread.h"
#include "reset_choice.h"
#include "sim_window_fixture.h"
#include "window_controller.h"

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

// One front end under test, acted on as a row's event says and read back as the row expects.
// Rows are numbered from 1, as the window shows them.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual void check_row(int row, bool checked) = 0;
    virtual void set_file(int row, const QString& file) = 0;
    virtual void set_address(int row, const QString& address) = 0;
    virtual void clear_port() = 0;
    virtual void click_start() = 0;
    virtual void click_erase() = 0;
    virtual void change_page() = 0;
    virtual void download_progress(int value) = 0;
    virtual void download_error(const QString& error) = 0;
    virtual void erase_progress(int value) = 0;
    virtual void erase_error(const QString& error) = 0;

    virtual QString status() const = 0;
    virtual QString log() const = 0;
    virtual int bar() const = 0;
    virtual QString button() const = 0;
    virtual bool inputs_enabled() const = 0;
    virtual bool erase_enabled() const = 0;
    virtual bool downloading() const = 0;
    virtual bool erasing() const = 0;
    virtual const DownloadThread* download_thread() const = 0;
    virtual const EraseThread* erase_thread() const = 0;
    virtual bool download_files_empty() const = 0;
};

// The real window, through its widgets and its handlers.
class WindowFront : public FrontEnd {
public:
    explicit WindowFront(KelvoProgrammer& w) : w(w) {}
    void check_row(int row, bool checked) override { checks()[row - 1]->setChecked(checked); }
    void set_file(int row, const QString& file) override { files()[row - 1]->setText(file); }
    void set_address(int row, const QString& address) override {
        addresses()[row - 1]->setText(address);
    }
    void clear_port() override { w.portComboBox->clear(); }
    void click_start() override { w.downloadButton->click(); }
    void click_erase() override { w.pushButton_erase->click(); }
    void change_page() override { w.tabWidget->setCurrentIndex(1); }
    void download_progress(int value) override { w.onchange_progressbar_value(value); }
    void download_error(const QString& error) override { w.onerror_download_thread(error); }
    void erase_progress(int value) override { w.onchange_erase_progressbar_value(value); }
    void erase_error(const QString& error) override { w.onerror_erase_thread(error); }

    QString status() const override { return w.status_label()->text(); }
    QString log() const override { return w.log_label()->text(); }
    int bar() const override { return w.progressBar->value(); }
    QString button() const override { return w.downloadButton->text(); }
    bool inputs_enabled() const override {
        return w.groupBox->isEnabled() && w.groupBox_2->isEnabled() && w.menu_options->isEnabled();
    }
    bool erase_enabled() const override { return w.pushButton_erase->isEnabled(); }
    bool downloading() const override { return w.is_downloading(); }
    bool erasing() const override { return w.is_erasing(); }
    const DownloadThread* download_thread() const override { return w.current_download_thread(); }
    const EraseThread* erase_thread() const override { return w.current_erase_thread(); }
    bool download_files_empty() const override { return w.current_download_files().isEmpty(); }

private:
    std::array<QCheckBox*, DOWNLOAD_ROW_COUNT> checks() const {
        return {w.checkBox_file1, w.checkBox_file2, w.checkBox_file3,
                w.checkBox_file4, w.checkBox_file5, w.checkBox_file6};
    }
    std::array<QLineEdit*, DOWNLOAD_ROW_COUNT> files() const {
        return {w.lineEdit_file1, w.lineEdit_file2, w.lineEdit_file3,
                w.lineEdit_file4, w.lineEdit_file5, w.lineEdit_file6};
    }
    std::array<QLineEdit*, DOWNLOAD_ROW_COUNT> addresses() const {
        return {w.lineEdit_addr1, w.lineEdit_addr2, w.lineEdit_addr3,
                w.lineEdit_addr4, w.lineEdit_addr5, w.lineEdit_addr6};
    }
    KelvoProgrammer& w;
};

// What a window without widgets offers a start: rows, a port and a rate as plain values.
struct PlainInputs {
    PlainInputs() { rows[0].address = first_row_address_text(); }
    DownloadRows rows;
    QString port;
    QString rate = QString::number(KelvoProgrammer::DEFAULT_BAUD);
    bool full_write = false;

    WindowInputs inputs() {
        WindowInputs in;
        in.rows = [this] { return rows; };
        in.port = [this] { return port; };
        in.rate = [this] { return rate; };
        in.full_write = [this] { return full_write; };
        in.connect = [] { return window_connect_settings(WindowReset::modem_lines, {}); };
        return in;
    }
};

// The controller alone: its inputs are plain values, what it shows is its view state.
class ControllerFront : public FrontEnd {
public:
    ControllerFront(WindowController& c, PlainInputs& in) : c(c), in(in) {}
    void check_row(int row, bool checked) override { in.rows[row - 1].checked = checked; }
    void set_file(int row, const QString& file) override { in.rows[row - 1].file = file; }
    void set_address(int row, const QString& address) override {
        in.rows[row - 1].address = address;
    }
    void clear_port() override {
        in.port.clear();
        c.set_port(in.port); // as the window's picker reports its change
    }
    void click_start() override { c.start_or_stop(); }
    void click_erase() override { c.erase_all(); }
    void change_page() override { c.page_changed(); }
    void download_progress(int value) override { c.download_progress(value); }
    void download_error(const QString& error) override { c.download_error(error); }
    void erase_progress(int value) override { c.erase_progress(value); }
    void erase_error(const QString& error) override { c.erase_error(error); }

    QString status() const override { return c.view().status; }
    QString log() const override { return c.view().log; }
    int bar() const override { return c.view().progress; }
    QString button() const override { return c.view().button; }
    bool inputs_enabled() const override { return c.view().inputs_enabled; }
    bool erase_enabled() const override { return c.view().erase_enabled; }
    bool downloading() const override { return c.is_downloading(); }
    bool erasing() const override { return c.is_erasing(); }
    const DownloadThread* download_thread() const override { return c.current_download_thread(); }
    const EraseThread* erase_thread() const override { return c.current_erase_thread(); }
    bool download_files_empty() const override { return c.current_download_files().isEmpty(); }

private:
    WindowController& c;
    PlainInputs& in;
};

struct Transition {
    const char* name;
    State from;
    std::function<void(FrontEnd&)> event;
    Expect after;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

std::string transition_name(const ::testing::TestParamInfo<Transition>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

constexpr int BAR_BEFORE = 55; // a bar value no event sets by itself

void click_start(FrontEnd& f) {
    f.click_start();
}
void click_erase(FrontEnd& f) {
    f.click_erase();
}
void change_page(FrontEnd& f) {
    f.change_page();
}

// clang-format off
const Transition TRANSITIONS[] = {
    {"idle: Start", State::idle, click_start,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"idle: Start, no usable row", State::idle,
     [](FrontEnd& f) { f.check_row(1, false); click_start(f); },
     {"Error", "Get download files failed", 0, "Start", false, false}},
    {"idle: Start, row without address names the row", State::idle,
     [](FrontEnd& f) { f.check_row(1, false);
                       f.check_row(2, true);
                       f.set_file(2, QStringLiteral("b.bin")); click_start(f); },
     {"Error", "Row 2: no address for b.bin", 0, "Start", false, false}},
    {"idle: Start, address without file names the row", State::idle,
     [](FrontEnd& f) { f.check_row(3, true);
                       f.set_address(3, QStringLiteral("0x08010000")); click_start(f); },
     {"Error", "Row 3: no file for 0x08010000", 0, "Start", false, false}},
    {"idle: Start, checked row left empty is left out", State::idle,
     [](FrontEnd& f) { f.check_row(6, true); click_start(f); },
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"idle: Start, no port picked", State::idle,
     [](FrontEnd& f) { f.clear_port(); click_start(f); },
     {"Error", "Serial setting is invalid", 0, "Start", false, false}},
    {"idle: Start, address not hexadecimal", State::idle,
     [](FrontEnd& f) { f.check_row(4, true);
                       f.set_file(4, QStringLiteral("d.bin"));
                       f.set_address(4, QStringLiteral("xyz")); click_start(f); },
     {"Error", "Row 4: Invalid address: xyz", 0, "Start", false, false}},
    {"idle: Start, address beyond 32 bits", State::idle,
     [](FrontEnd& f) { f.check_row(2, true);
                       f.set_file(2, QStringLiteral("b.bin"));
                       f.set_address(2, QStringLiteral("0x108000000")); click_start(f); },
     {"Error", "Row 2: Address beyond 32 bits: 0x108000000", 0, "Start", false, false}},
    {"idle: Erase All", State::idle, click_erase,
     {"Erasing", "", 0, "Start", false, true}},
    {"idle: Erase All, no port picked", State::idle,
     [](FrontEnd& f) { f.clear_port(); click_erase(f); },
     {"Error", "Serial setting is invalid", 0, "Start", false, false}},
    {"idle: page changed", State::idle, change_page,
     {"IDLE", "", BAR_BEFORE, "Start", false, false}},

    {"downloading: Start (Stop)", State::downloading, click_start,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"downloading: Erase All", State::downloading, click_erase,
     {"Downloading", "", BAR_BEFORE, "Stop", true, false}},
    {"downloading: progress 42", State::downloading,
     [](FrontEnd& f) { f.download_progress(42); },
     {"Downloading", "", 42, "Stop", true, false}},
    {"downloading: progress 100", State::downloading,
     [](FrontEnd& f) { f.download_progress(100); },
     {"OK", "Download files successfully", 100, "Start", false, false}},
    {"downloading: progress -1", State::downloading,
     [](FrontEnd& f) { f.download_progress(-1); },
     {"IDLE", "", 0, "Start", false, false}},
    {"downloading: error", State::downloading,
     [](FrontEnd& f) { f.download_error(QStringLiteral("Flash error")); },
     {"Error", "Flash error", 0, "Start", false, false}},
    {"downloading: page changed", State::downloading, change_page,
     {"IDLE", "", BAR_BEFORE, "Stop", true, false}},

    {"erasing: Start", State::erasing, click_start,
     {"Erasing", "", 0, "Start", false, true}},
    {"erasing: Erase All", State::erasing, click_erase,
     {"Erasing", "", 0, "Start", false, true}},
    {"erasing: progress 100", State::erasing,
     [](FrontEnd& f) { f.erase_progress(100); },
     {"OK", "Erase successfully", 100, "Start", false, false}},
    {"erasing: error", State::erasing,
     [](FrontEnd& f) { f.erase_error(QStringLiteral("Erase error")); },
     {"Error", "Erase error", 0, "Start", false, false}},
    {"erasing: page changed", State::erasing, change_page,
     {"IDLE", "", 0, "Start", false, true}},
};
// clang-format on

// The controller with no window at all: its jobs are what the waits watch, its view state is
// what the failure messages show.
class ControllerAloneFixture : public SimWindowFixture {
protected:
    void TearDown() override {
        gate.release(); // a held job must be able to finish before the controller waits for it
        controller.reset();
        SimWindowFixture::TearDown();
    }
    bool job_running() const override {
        if (!controller)
            return false;
        const QThread* jobs[] = {controller->current_download_thread(),
                                 controller->current_erase_thread()};
        for (const QThread* job : jobs) {
            if (job && !job->isFinished())
                return true;
        }
        return false;
    }
    QString status() const override { return controller ? controller->view().status : QString(); }
    QString log() const override { return controller ? controller->view().log : QString(); }

    WindowController& open_controller() {
        controller = std::make_unique<WindowController>(inputs.inputs());
        controller->set_baudrate(KelvoProgrammer::DEFAULT_BAUD);
        return *controller;
    }

    PlainInputs inputs;
    std::unique_ptr<WindowController> controller;
};

// The state table on either fixture; the two differ only in the front end they build.
template <typename Fixture>
class StateTableOn : public Fixture, public ::testing::WithParamInterface<Transition> {
protected:
    // From idle with a usable row 1 and the simulated chip picked, and a bar no event sets by
    // itself (a progress report outside a download moves only the bar); or a job held at its
    // first erase.
    void enter(FrontEnd& f, State state) {
        f.download_progress(BAR_BEFORE);
        if (state == State::idle)
            return;
        this->hold_at(state == State::downloading ? CMD_FLASH : CMD_ERASE, 1);
        if (state == State::downloading)
            click_start(f);
        else
            click_erase(f);
        ASSERT_TRUE(this->job_held());
    }

    static void check_event(FrontEnd& f, const Transition& t) {
        const DownloadThread* download_before = f.download_thread();
        const EraseThread* erase_before = f.erase_thread();

        t.event(f);

        EXPECT_EQ(f.status(), QString::fromLatin1(t.after.status));
        EXPECT_EQ(f.log(), QString::fromLatin1(t.after.log));
        EXPECT_EQ(f.bar(), t.after.bar);
        EXPECT_EQ(f.button(), QString::fromLatin1(t.after.button));
        EXPECT_EQ(f.downloading(), t.after.downloading);
        EXPECT_EQ(f.erasing(), t.after.erasing);
        EXPECT_FALSE(f.downloading() && f.erasing());
        // What a job was started from is locked while it runs; Erase All during a download.
        EXPECT_EQ(f.inputs_enabled(), !t.after.downloading && !t.after.erasing);
        EXPECT_EQ(f.erase_enabled(), !t.after.downloading);
        // Ignored and failed clicks create no job.
        const bool starts_download = t.from == State::idle && t.after.downloading;
        const bool starts_erase = t.from == State::idle && t.after.erasing;
        if (!starts_download) {
            EXPECT_EQ(f.download_thread(), download_before);
        }
        if (!starts_erase) {
            EXPECT_EQ(f.erase_thread(), erase_before);
        }
        if (!t.after.downloading) {
            EXPECT_TRUE(f.download_files_empty());
        }
    }
};

using StateTableTest = StateTableOn<SimWindowFixture>;

TEST_P(StateTableTest, EventInState) {
    const Transition& t = GetParam();
    write_file(QStringLiteral("a.bin"), QByteArray(1024, '\x5a'));
    KelvoProgrammer& w = open_window();
    w.checkBox_file1->setChecked(true);
    w.lineEdit_file1->setText(path(QStringLiteral("a.bin")));
    pick_port(w.portComboBox);
    WindowFront f(w);
    enter(f, t.from);
    if (HasFatalFailure())
        return;
    check_event(f, t);
}

INSTANTIATE_TEST_SUITE_P(AllEvents, StateTableTest, ::testing::ValuesIn(TRANSITIONS),
                         transition_name);

using ControllerStateTableTest = StateTableOn<ControllerAloneFixture>;

TEST_P(ControllerStateTableTest, EventInState) {
    const Transition& t = GetParam();
    write_file(QStringLiteral("a.bin"), QByteArray(1024, '\x5a'));
    WindowController& c = open_controller();
    inputs.rows[0].checked = true;
    inputs.rows[0].file = path(QStringLiteral("a.bin"));
    inputs.port = port_name();
    c.set_port(inputs.port);
    ControllerFront f(c, inputs);
    enter(f, t.from);
    if (HasFatalFailure())
        return;
    check_event(f, t);
}

INSTANTIATE_TEST_SUITE_P(AllEvents, ControllerStateTableTest, ::testing::ValuesIn(TRANSITIONS),
                         transition_name);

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

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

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
