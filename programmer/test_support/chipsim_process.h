#pragma once
// kelvo-chipsim run as a child process for one test: started with the test's options, its device
// path read from its first line of output, stopped when the test ends. Every wait is bounded and
// fails the test with what never came.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

// Texts in test failures as text, not as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

class ChipsimProcess {
public:
    ~ChipsimProcess() { stop(); }

    // Starts the simulated chip; returns its device path, or an empty text after failing the test.
    QString start(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD")); // the shim belongs to the host only
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(KELVO_CHIPSIM_PATH),
                       QStringList{QStringLiteral("--exit-with-parent")} + arguments);
        if (!process_.waitForStarted(5000)) {
            ADD_FAILURE() << "kelvo-chipsim did not start: "
                          << process_.errorString().toStdString();
            return {};
        }
        for (int i = 0; i < 50 && !process_.canReadLine(); ++i)
            if (!process_.waitForReadyRead(100) && process_.state() != QProcess::Running)
                break;
        if (!process_.canReadLine()) {
            ADD_FAILURE() << "kelvo-chipsim printed no device path within 5 s; it said: "
                          << process_.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromLocal8Bit(process_.readLine()).trimmed();
    }

    // Waits up to `ms` for the chip to end by itself; false (and a test failure) when it did not.
    bool wait_for_end(int ms) {
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(ms))
            return true;
        ADD_FAILURE() << "kelvo-chipsim still runs after " << ms << " ms";
        return false;
    }

    QString error_output() { return QString::fromLocal8Bit(process_.readAllStandardError()); }

    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            ADD_FAILURE() << "kelvo-chipsim did not end within 5 s of SIGTERM";
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
};
