#pragma once
// Two linked pseudo-terminals made by socat, for tests of the real serial backend: the program
// under test opens `host_end`, the test plays the other side of the line on `peer_end`. Skips the
// test where socat is not installed.

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

class SocatPtyPair : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(dir.isValid());
        host_end = dir.filePath(QStringLiteral("host"));
        peer_end = dir.filePath(QStringLiteral("peer"));
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + host_end,
                                              QStringLiteral("pty,raw,echo=0,link=") + peer_end});
        ASSERT_TRUE(socat.waitForStarted(5000)) << "socat never started";
        for (int i = 0; i < 500 && !(QFileInfo::exists(host_end) && QFileInfo::exists(peer_end));
             ++i)
            QThread::msleep(10);
        ASSERT_TRUE(QFileInfo::exists(host_end) && QFileInfo::exists(peer_end))
            << "socat never made its pseudo-terminals";
    }
    void TearDown() override {
        socat.terminate();
        socat.waitForFinished(5000);
    }

    QTemporaryDir dir;
    QString host_end;
    QString peer_end;
    QProcess socat;
};
