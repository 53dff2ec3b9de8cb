#pragma once
// The download job: connect, switch rate, then write every image and have the chip verify its
// CRC-32 (run_plan, plan/plan_runner.h). By default only the pages the chip does not already hold
// are erased and written; WriteSettings::full erases each image's range and writes it whole.
//
// Before the port is opened every file is read through the shared firmware reader and the plan is
// checked (jobs/download_plan.h): a file that can't be read or parsed, images that overlap or pass
// 2^32 end the job with that text and nothing reaches the chip. After connecting, an image outside
// the chip's flash (its size read from the configuration register) is refused before the first
// erase.
//
// Signals are emitted on the job's thread; connect them before start() (queued to the GUI).
//   download_progress_signal: 0..99 after every chunk (bytes done x 100 / total, lowered by 1 when
//     above 1), then exactly one of 100 (all written and verified, port closed) or -1 (stopped).
//     Bytes done are those sent and those left alone because the chip already holds them or they
//     are blank after an erase, each counted once: a rewrite after the guard does not move the
//     bar back, and every image is all done once it is verified;
//   image_report_signal: once the work is over, right before the 100, -1 or error, one line per
//     image of jobs/image_report.h, in plan order: what the chip was shown to hold in its range
//     (the board session's ledger), so an image a later erase could have reached is not reported
//     verified;
//   error_signal: the text of the failure that ended the job (and nothing else is emitted then).
// A job that completes switches chip and port back to the first rate before it closes the port,
// so a chip that is not reset before the next connect still answers it (jobs/link_end.h).
// The job owns its loader and port for the duration of run(). The port is closed on every path,
// and always before the job's last signal (100, -1 or the error), so a window that reacts to that
// signal by starting the next job finds the port free.

#include "jobs/FlashImage.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"
#include "session/stop_signal.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class DownloadThread : public QThread {
    Q_OBJECT
public:
    DownloadThread(FlashImageList files, QString com, int baud, WriteSettings settings = {},
                   QObject* parent = nullptr, ConnectSettings connect = {});

    // Asks the job to stop, wherever it is: a pending read or wait ends within
    // SerialPort::CANCEL_SLICE, nothing more reaches the chip, and the job ends with -1.
    // Thread-safe; returns at once.
    void stop();
    // Gives the job up at once (a window closing): as stop(), but the job ends with the error
    // "Cancelled". Thread-safe; returns at once.
    void abandon() {
        abandoned_.store(true);
        _is_running.store(false);
        stop_->cut_short();
    }

    const FlashImageList download_flies;
    const QString port;
    const int baudrate;
    const WriteSettings write_settings;
    const ConnectSettings connect_settings; // the reset and bounds of the connect

signals:
    void download_progress_signal(int progress);
    void error_signal(const QString& text);
    // `index`: the image's place in the download's plan (a file of several runs is several images).
    void image_report_signal(int index, const QString& line);

protected:
    void run() override;

private:
    void download(); // the work; throws on any failure

    // False once stop() was called.
    std::atomic<bool> _is_running{true};
    std::atomic<bool> abandoned_{false};
    const std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};
