#pragma once
// A simulated chip registered under a port name, image files in a temporary directory, and a
// recorder for the jobs' signals ("24", "99", "100", "-1" or "error: <text>").

#include "chipsim/SimulatedChip.h"
#include "jobs/DownloadThread.h"
#include "jobs/EraseThread.h"
#include "random_bytes.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

// Collects signals from a job's thread. Its mutex also orders the job's work before the test's
// next steps in a way ThreadSanitizer can see: QThread::wait() synchronises through Qt's own
// futex-based mutex, which TSan does not observe. watch() records the thread's finished signal
// under the mutex, and events() taken after wait() then follows everything the job did.
class SignalLog {
public:
    void watch(QThread& job) {
        QObject::connect(
            &job, &QThread::finished, &job, [this] { add(QStringLiteral("finished")); },
            Qt::DirectConnection);
    }
    // The recorded signals, without the final "finished".
    QStringList signals_emitted() const {
        QStringList out = events();
        out.removeAll(QStringLiteral("finished"));
        return out;
    }
    void add(const QString& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ << event;
    }
    QStringList events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    QStringList events_;
};

class JobFixture : public testing::Test {
protected:
    static QString port_name() { return QStringLiteral("SIM-JOBS"); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        make_chip({});
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        stdout_text = testing::internal::GetCapturedStdout();
        const QStringList breaches = chip->breaches();
        EXPECT_TRUE(breaches.isEmpty()) << "the host breached the link's contract: "
                                        << breaches.join(QStringLiteral("; ")).toStdString();
    }

    // Waits for a job's thread to end. The chip's time is virtual, so a job that works ends at
    // once; one that does not within the bound is hung in the client, and the run cannot go on
    // (its thread object may not be destroyed while it runs): say so and stop here.
    static void wait_for_end(QThread& job, const char* what) {
        if (job.wait(JOB_BOUND_MS))
            return;
        std::fprintf(stderr, "%s did not end within %d ms of real time: the client hangs\n", what,
                     JOB_BOUND_MS);
        std::fflush(stderr);
        std::abort();
    }
    static constexpr int JOB_BOUND_MS = 30000;

    void make_chip(SimulatedChipConfig config) {
        registration.reset();
        chip = SimulatedChip::create(config);
        registration = std::make_unique<VirtualPortRegistration>(port_name(), chip->opener());
    }

    // A file of `size` reproducible pseudo-random bytes; returns its path.
    QString image(const QString& name, int size, unsigned seed = 1) {
        return write_test_file(dir, name, random_bytes(size, seed));
    }
    static QByteArray content(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    QByteArray flash_at(uint32_t address, int size) const {
        return chip->flash().mid(static_cast<int>(address - bootloader::FLASH_BASE), size);
    }

    // Runs a download to its end on its own thread; returns the signals it emitted. These tests
    // hold the job to its whole-image write (erase exactly each image, every chunk, one check);
    // the window's tests cover its default of writing only what changed.
    QStringList run_download(const FlashImageList& files, int baud = 1500000) {
        WriteSettings whole;
        whole.full = true;
        DownloadThread job(files, port_name(), baud, whole);
        SignalLog log;
        QObject::connect(
            &job, &DownloadThread::download_progress_signal, &job,
            [this, &log](int p) {
                if (p == 100 || p == -1)
                    note_port_at_last_signal();
                log.add(QString::number(p));
            },
            Qt::DirectConnection);
        QObject::connect(
            &job, &DownloadThread::error_signal, &job,
            [this, &log](const QString& text) {
                note_port_at_last_signal();
                log.add(QStringLiteral("error: ") + text);
            },
            Qt::DirectConnection);
        log.watch(job);
        stop_job = [&job] { job.stop(); };
        job.start();
        wait_for_end(job, "the download job");
        const QStringList events = log.signals_emitted();
        stop_job = nullptr;
        return events;
    }

    QStringList run_erase(int baud = 1500000) {
        EraseThread job(port_name(), baud);
        SignalLog log;
        QObject::connect(
            &job, &EraseThread::erase_progress_signal, &job,
            [this, &log](int p) {
                note_port_at_last_signal();
                log.add(QString::number(p));
            },
            Qt::DirectConnection);
        QObject::connect(
            &job, &EraseThread::erase_error_signal, &job,
            [this, &log](const QString& text) {
                note_port_at_last_signal();
                log.add(QStringLiteral("error: ") + text);
            },
            Qt::DirectConnection);
        log.watch(job);
        job.start();
        wait_for_end(job, "the erase job");
        return log.signals_emitted();
    }

    // Called on the job's thread as it emits its last signal: a window reacting to that signal
    // must find the port free.
    void note_port_at_last_signal() { port_free_at_last_signal = port_released(); }

    // The job closed its port: the chip accepts a new one.
    bool port_released() {
        try {
            chip->open(bootloader::DEFAULT_BAUD, std::chrono::milliseconds(10));
            return true;
        } catch (const SerialError&) {
            return false;
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<SimulatedChip> chip;
    std::unique_ptr<VirtualPortRegistration> registration;
    std::function<void()> stop_job; // stops the running download; for request hooks
    std::string stdout_text;
    std::atomic<bool> port_free_at_last_signal{false};
};
