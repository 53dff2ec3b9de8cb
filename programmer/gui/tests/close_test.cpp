// Closing the window while a download runs ends the process cleanly: the job is asked to stop and
// its thread is waited for, so Qt never destroys a running thread.
//
// The scenario runs as the real program does (QApplication, window, event loop until the last
// window closes) in a child process: this same executable started with --close-during-download.
// The test then checks the child's exit and its standard error.

#include "KelvoProgrammer.h"
#include "UartComboBox.h"
#include "chipsim/SimulatedChip.h"
#include "close_prompt.h"
#include "jobs/DownloadThread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

const char* const CHILD_FLAG = "--close-during-download";
constexpr int IMAGE_SIZE = 200 * 1024; // 400 chunks: far from done when the window closes
constexpr int HOLD_AT_CHUNK = 5;

// Holds the job at a chunk until the window has begun to close.
struct CloseGate : QObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    std::atomic<bool> held{false};
    bool job_ran_at_close = false; // GUI thread only
    KelvoProgrammer* window = nullptr;

    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.wait(lock, [this] { return closing; });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            job_ran_at_close =
                window->current_download_thread() && window->current_download_thread()->isRunning();
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            changed.notify_all();
        }
        return false;
    }
};

int run_child(int argc, char** argv, const QString& dir) {
    QApplication app(argc, argv);
    QDir::setCurrent(dir);
    {
        QFile image(QStringLiteral("big.bin"));
        if (!image.open(QIODevice::WriteOnly))
            return 3;
        image.write(QByteArray(IMAGE_SIZE, '\x3c'));
    }
    auto chip = SimulatedChip::create();
    VirtualPortRegistration port(QStringLiteral("SIM-CLOSE"), chip->opener());
    CloseGate gate;
    int flashes = 0; // counted on the job's thread only
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd != bootloader::CMD_FLASH)
            return;
        if (++flashes == HOLD_AT_CHUNK)
            gate.hold();
        else if (flashes > HOLD_AT_CHUNK)
            // Keeps the rest of the image far longer than the close takes (about 0.4 s for all
            // of it), so a window that did not stop and wait for the job would be destroyed
            // under a running thread. A stopped job meets this once or twice.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });

    KelvoProgrammer window;
    gate.window = &window;
    window.installEventFilter(&gate);
    window.checkBox_file1->setChecked(true);
    window.lineEdit_file1->setText(QStringLiteral("big.bin"));
    window.portComboBox->showPopup();
    window.portComboBox->hidePopup();
    window.portComboBox->setCurrentText(QStringLiteral("SIM-CLOSE"));
    window.show();

    bool clicked = false;
    QTimer::singleShot(0, &window, [&] {
        window.downloadButton->click();
        clicked = true;
    });
    QTimer poll;
    std::shared_ptr<AskedQuestion> asked;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        if (gate.held) {
            poll.stop();
            asked = answer_next_question(QMessageBox::Yes); // stop it and close
            window.close(); // mid-download: the job is held at a chunk
        } else if (clicked && !window.is_downloading()) {
            // The job ended before the chunk it was to be held at: nothing more will come, so
            // say what happened and end instead of waiting for a hold that never comes.
            poll.stop();
            std::printf("the download ended before chunk %d: %s / %s\n", HOLD_AT_CHUNK,
                        qPrintable(window.status_label()->text()),
                        qPrintable(window.log_label()->text()));
            window.close();
        }
    });
    poll.start(1);
    const int rc = app.exec();

    const QVector<int> cmds = chip->received_commands();
    std::printf("flash requests: %d, verify requests: %d\n",
                static_cast<int>(cmds.count(bootloader::CMD_FLASH)),
                static_cast<int>(cmds.count(bootloader::CMD_VERIFY)));
    // Whether the stop lands before the last chunk depends on the scheduler; what matters is
    // that the window closed while the job's thread ran, and that the thread had ended when the
    // event loop returned.
    if (gate.job_ran_at_close && window.current_download_thread()->isFinished())
        std::printf("closed mid-download, job finished\n");
    if (asked && asked->answered)
        std::printf("asked: %s\n", qPrintable(asked->text));
    std::fflush(stdout);
    return rc;
}

TEST(CloseWindow, DuringADownloadTheProcessEndsCleanly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(CHILD_FLAG), dir.path()});
    // The child ends by itself in either case; the bound is only for a hung one.
    const bool ended = child.waitForFinished(60000);
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    if (!ended)
        child.kill();
    ASSERT_TRUE(ended) << "the child did not end within 60 s of real time: "
                       << out.right(400).toStdString();
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("closed mid-download, job finished")))
        << out.right(400).toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("asked: A download is running. Stop it and close?")))
        << out.right(400).toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("QThread"))) << err.toStdString();
    // The rows were saved on the way out.
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("config.ini"))));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        int qt_argc = 1;
        return run_child(qt_argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
