#pragma once
// A fresh main window in a working directory of its own (so config.ini never leaks between
// tests), with helpers to drive it like a user and to wait for the jobs' queued reports.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"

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

    // Runs the event loop until `done` holds; false if it never did (a generous bound that only a
    // hung job reaches, not a timing assertion).
    static bool process_until(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > 60000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    QString status() const { return window->status_label()->text(); }
    QString log() const { return window->log_label()->text(); }

    QTemporaryDir work_dir;
    QString previous_dir;
    std::unique_ptr<KelvoProgrammer> window;
};
