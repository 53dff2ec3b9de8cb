#pragma once
// The main window's logic without its widgets: the two flags that let at most one download or
// erase run, the jobs' lifetimes, the mapping of their reports to progress, status word and log
// text, and the download's per-image lines. What the window shows is published as one view state;
// the window only renders it, and reads its inputs for the controller at the moment of a start.
//
// Everything here runs on the GUI thread. Jobs report through queued signals only.

#include "download_list.h"
#include "kelvo_loader.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class DownloadThread;
class EraseThread;

// What the window shows, all of it derived from the controller's state.
struct WindowView {
    QString status;      // the status word
    QString log;         // the log text
    QString log_tooltip; // the log text, followed by the download's per-image lines once it ended
    int progress = 0;    // 0..100
    QString button;      // Start/Stop
    bool inputs_enabled = true; // rows, port, rate and Options: false while a job runs
    bool erase_enabled = true;  // Erase All: false while a download runs
    QStringList report;         // the last download's per-image lines, in plan order
};

// Where a start reads what the user chose. Each is read at the start only, so edits while a job
// runs never reach it.
struct WindowInputs {
    std::function<DownloadRows()> rows;
    std::function<QString()> port;
    std::function<QString()> rate; // a decimal text
    std::function<bool()> full_write;
    // The connect a job started now makes; may throw (reset_choice.h).
    std::function<ConnectSettings()> connect;
};

class WindowController : public QObject {
    Q_OBJECT
public:
    explicit WindowController(WindowInputs inputs, QObject* parent = nullptr);
    // Gives up a running job and waits for its thread: a job object never outlives its owner
    // while its thread runs.
    ~WindowController() override;

    const WindowView& view() const { return view_; }

    bool is_downloading() const { return downloading; }
    bool is_erasing() const { return erasing; }
    bool job_runs() const { return downloading || erasing; }
    const std::optional<QString>& current_port() const { return port; }
    const std::optional<int>& current_baudrate() const { return baudrate; }
    const DownloadList& current_download_files() const { return download_files; }
    DownloadThread* current_download_thread() const { return download_job.get(); }
    EraseThread* current_erase_thread() const { return erase_job.get(); }

    // The user's acts.
    void start_or_stop();
    void erase_all();
    void page_changed();
    // The last choice of a port or rate picker; every start reads the pickers again.
    void set_port(const QString& text);
    void set_baudrate(int rate);
    void take_serial_setting();
    // The download list of the rows as they are now; throws InputError naming a faulty row.
    void take_download_files();

    // A status report: the word, and the log text (cleared when absent).
    void show_status(const QString& status);
    void show_status(const QString& status, const QString& log);
    // Returns the download side to idle; the bar goes back to 0 when `init_progress`.
    void init_download(bool init_progress = true);

    // Gives up the running jobs at once (see DownloadThread::abandon).
    void abandon_jobs();
    // Lets the jobs' threads return; a download still running is asked to stop first.
    void stop_and_wait_for_jobs();

    // The jobs' reports, connected queued when a job is created.
    void download_progress(int value);
    void download_error(const QString& error);
    void image_reported(int index, const QString& line);
    void erase_progress(int value);
    void erase_error(const QString& error);

signals:
    void view_changed(const WindowView& view);

private:
    // Start a job or throw the reason it can't start.
    void download();
    void erase();
    // Run `start`; any failure shows "Error" with its text and runs `fail`.
    void guarded_start(const std::function<void()>& start, const std::function<void()>& fail);
    void set_status(const QString& status, const QString& log);
    // QProgressBar's rule: a value outside 0..100 leaves the bar as it was.
    void set_progress(int value);
    void end_download(bool init_progress);
    void end_erase();
    void show_download_report();
    void publish();

    WindowInputs inputs_;
    WindowView view_;
    std::unique_ptr<DownloadThread> download_job;
    std::unique_ptr<EraseThread> erase_job;
    std::optional<QString> port;
    std::optional<int> baudrate;
    DownloadList download_files;
    QMap<int, QString> image_report; // by the image's place in the plan
    bool downloading = false;
    bool erasing = false;
};
