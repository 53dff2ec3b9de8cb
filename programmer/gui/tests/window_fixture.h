#pragma once
// A fresh main window in a working directory of its own (so config.ini never leaks between
// tests), with helpers to drive it like a user and to wait for the jobs' queued reports.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"
#include "jobs/DownloadThread.h"
#include "jobs/EraseThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work_dir.isValid());
        previous_dir = QDir::currentPath();
        QDir::setCurrent(work_dir.path());
    }
    void TearDown() override {
        window.reset();
        QDir::setCurrent(previous_dir);
    }

    KelvoProgrammer& open_window() {
        window = std::make_unique<KelvoProgrammer>();
        return *window;
    }

    QString path(const QString& name) const { return work_dir.filePath(name); }

    void write_file(const QString& name, const QByteArray& content) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }

    // Opens and closes the picker's list, as a user does before picking.
    static void open_picker(UartComboBox* picker) {
        picker->showPopup();
        picker->hidePopup();
    }

    // Runs the event loop until `done` holds. The jobs' chip runs on virtual time, so the wait
    // also ends, as a failure naming `what`, as soon as no job of the window runs any more and
    // its reports have been delivered without `done` coming true; the real-time bound is only for
    // a hung client.
    testing::AssertionResult process_until(const std::function<bool()>& done,
                                           const char* what = "the awaited state") const {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (!job_running()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents); // the last reports
                if (done())
                    break;
                return testing::AssertionFailure()
                       << what << " never came: no job runs any more; the window shows \""
                       << status().toStdString() << "\" / \"" << log().toStdString() << "\"";
            }
            if (timer.elapsed() > REAL_TIME_BOUND_MS)
                return testing::AssertionFailure()
                       << what << " never came: a job still runs after " << REAL_TIME_BOUND_MS
                       << " ms of real time (a hung client)";
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return testing::AssertionSuccess();
    }

    // Whether a job of the front end under test runs (controller_test.cpp also runs the
    // controller without a window).
    virtual bool job_running() const {
        if (!window)
            return false;
        const QThread* jobs[] = {window->current_download_thread(), window->current_erase_thread()};
        for (const QThread* job : jobs) {
            if (job && !job->isFinished())
                return true;
        }
        return false;
    }

    static constexpr int REAL_TIME_BOUND_MS = 30000;

    virtual QString status() const { return window->status_label()->text(); }
    virtual QString log() const { return window->log_label()->text(); }

    QTemporaryDir work_dir;
    QString previous_dir;
    std::unique_ptr<KelvoProgrammer> window;
};
