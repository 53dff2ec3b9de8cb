#include "window_controller.h"

#include "input_error.h"
#include "job_lifetime.h"
#include "jobs/DownloadThread.h"
#include "jobs/EraseThread.h"
#include "main_window_text.h"

#include <exception>

WindowController::WindowController(WindowInputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)) {
    view_.status = tr_main("IDLE");
    view_.button = tr_main("Start");
}

WindowController::~WindowController() {
    abandon_jobs();
    stop_and_wait_for_jobs();
}

void WindowController::publish() {
    view_.inputs_enabled = !job_runs();
    view_.erase_enabled = !downloading;
    view_.report = image_report.values();
    emit view_changed(view_);
}

void WindowController::set_status(const QString& status, const QString& log) {
    view_.status = status;
    view_.log = log;
    view_.log_tooltip = log;
}

void WindowController::set_progress(int value) {
    if (value >= 0 && value <= 100)
        view_.progress = value;
}

void WindowController::show_status(const QString& status) {
    set_status(status, QString());
    publish();
}

void WindowController::show_status(const QString& status, const QString& log) {
    set_status(status, log);
    publish();
}

void WindowController::set_port(const QString& text) {
    port = text;
}

void WindowController::set_baudrate(int rate) {
    baudrate = rate;
}

void WindowController::take_serial_setting() {
    port = inputs_.port();
    baudrate = inputs_.rate().toInt();
}

void WindowController::take_download_files() {
    download_files.clear(); // a faulty row leaves no list behind
    download_files = build_download_list(inputs_.rows());
}

void WindowController::init_download(bool init_progress) {
    end_download(init_progress);
    publish();
}

void WindowController::end_download(bool init_progress) {
    downloading = false;
    view_.button = tr_main("Start");
    if (init_progress)
        view_.progress = 0;
    baudrate.reset();
    download_files.clear();
}

void WindowController::end_erase() {
    erasing = false;
}

void WindowController::guarded_start(const std::function<void()>& start,
                                     const std::function<void()>& fail) {
    try {
        start();
    } catch (const InputError& e) {
        set_status(tr_main("Error"), e.text());
        fail();
    } catch (const std::exception& e) {
        set_status(tr_main("Error"), QString::fromUtf8(e.what()));
        fail();
    } catch (...) {
        set_status(tr_main("Error"), tr_main("Unknown error"));
        fail();
    }
}

void WindowController::start_or_stop() {
    if (erasing)
        return;
    if (downloading) {
        // The button keeps "Stop" until the job reports how it ended.
        if (download_job)
            download_job->stop();
        return;
    }
    set_status(tr_main("Downloading"), QString());
    guarded_start([this] { download(); }, [this] { end_download(true); });
    publish();
}

void WindowController::download() {
    take_download_files();
    if (download_files.isEmpty())
        throw InputError(tr_main("Get download files failed"));
    take_serial_setting();
    if (port->isEmpty())
        throw InputError(tr_main("Serial setting is invalid"));
    downloading = true;
    view_.button = tr_main("Stop");

    if (download_job)
        wait_for_job(download_job.get()); // it has reported its end; its thread may be returning
    WriteSettings write;
    write.full = inputs_.full_write();
    image_report.clear();
    download_job = std::make_unique<DownloadThread>(download_files, *port, *baudrate, write,
                                                    nullptr, inputs_.connect());
    connect(download_job.get(), &DownloadThread::download_progress_signal, this,
            &WindowController::download_progress, Qt::QueuedConnection);
    connect(download_job.get(), &DownloadThread::error_signal, this,
            &WindowController::download_error, Qt::QueuedConnection);
    connect(download_job.get(), &DownloadThread::image_report_signal, this,
            &WindowController::image_reported, Qt::QueuedConnection);
    announce_job_end(download_job.get());
    download_job->start();
}

void WindowController::erase_all() {
    if (downloading || erasing)
        return;
    set_status(tr_main("Erasing"), QString());
    view_.progress = 0;
    guarded_start([this] { erase(); }, [this] { end_erase(); });
    publish();
}

void WindowController::erase() {
    take_serial_setting();
    if (port->isEmpty())
        throw InputError(tr_main("Serial setting is invalid"));
    erasing = true;

    if (erase_job)
        wait_for_job(erase_job.get());
    erase_job = std::make_unique<EraseThread>(*port, *baudrate, nullptr, inputs_.connect());
    connect(erase_job.get(), &EraseThread::erase_progress_signal, this,
            &WindowController::erase_progress, Qt::QueuedConnection);
    connect(erase_job.get(), &EraseThread::erase_error_signal, this, &WindowController::erase_error,
            Qt::QueuedConnection);
    announce_job_end(erase_job.get());
    erase_job->start();
}

void WindowController::download_progress(int value) {
    set_progress(value); // -1 lies outside the bar's range and leaves it as it was
    if (value == 100) {
        set_status(tr_main("OK"), tr_main("Download files successfully"));
        show_download_report();
        end_download(false);
    } else if (value == -1) {
        set_status(tr_main("IDLE"), QString());
        show_download_report();
        end_download(true);
    }
    publish();
}

void WindowController::download_error(const QString& error) {
    set_status(tr_main("Error"), error);
    show_download_report();
    end_download(true);
    publish();
}

void WindowController::image_reported(int index, const QString& line) {
    image_report[index] = line; // a rewrite after the guard replaces the image's first line
    publish();
}

void WindowController::show_download_report() {
    if (image_report.isEmpty())
        return;
    QStringList lines = image_report.values();
    if (!view_.log.isEmpty())
        lines.prepend(view_.log);
    view_.log_tooltip = lines.join(QLatin1Char('\n'));
}

void WindowController::erase_progress(int value) {
    set_progress(value);
    if (value == 100) {
        set_status(tr_main("OK"), tr_main("Erase successfully"));
        end_erase();
    }
    publish();
}

void WindowController::erase_error(const QString& error) {
    set_status(tr_main("Error"), error);
    end_erase();
    publish();
}

void WindowController::page_changed() {
    show_status(tr_main("IDLE"));
}

void WindowController::abandon_jobs() {
    if (download_job)
        download_job->abandon();
    if (erase_job)
        erase_job->abandon();
}

void WindowController::stop_and_wait_for_jobs() {
    if (download_job) {
        download_job->stop();
        wait_for_job(download_job.get());
    }
    if (erase_job)
        wait_for_job(erase_job.get()); // abandoned by a close, else it ends within its timeouts
}
