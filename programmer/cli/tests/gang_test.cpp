// Several boards at once: one job and one loader per port, each on its own thread. One failing
// board never stops the others; the exit code is the worst of the boards'.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QJsonArray>
#include <QSet>
#include <QThread>
#include <csignal>

using namespace bootloader;

namespace {

QStringList gang_ports() {
    return {QStringLiteral("SIM-A"), QStringLiteral("SIM-B"), QStringLiteral("SIM-C"),
            QStringLiteral("SIM-D")};
}

} // namespace

class Gang : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        for (const QString& p : gang_ports())
            add_chip(p);
        images = {pattern(5000, 21), pattern(777, 22)};
        args =
            QStringList{QStringLiteral("write"),
                        file(QStringLiteral("g1.bin"), images[0]) + QStringLiteral("@0x08000000"),
                        file(QStringLiteral("g2.bin"), images[1]) + QStringLiteral("@0x08020000")};
        for (const QString& p : gang_ports())
            args << QStringLiteral("--port") << p;
    }
    void expect_written(const QString& port) {
        SCOPED_TRACE(port.toStdString());
        const QByteArray flash = chips[port]->flash();
        EXPECT_EQ(flash.left(images[0].size()), images[0]);
        EXPECT_EQ(flash.mid(0x20000, images[1].size()), images[1]);
        EXPECT_EQ(chips[port]->received_commands().last(), CMD_VERIFY); // ends with the CRC
    }
    QVector<QByteArray> images;
    QStringList args;
};

TEST_F(Gang, OneBoardFailingMidWriteLeavesTheOthersWrittenAndVerified) {
    chips[QStringLiteral("SIM-C")]->add_fault(status_on(CMD_FLASH, 1, /*skip=*/4));
    const CliRun r = run(args + QStringList{QStringLiteral("--json")});
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    for (const QString& p :
         {QStringLiteral("SIM-A"), QStringLiteral("SIM-B"), QStringLiteral("SIM-D")})
        expect_written(p);
    EXPECT_EQ(chips[QStringLiteral("SIM-C")]->received_commands().count(CMD_FLASH), 5);

    // Every event names its board; each board starts once and ends once.
    QMap<QString, int> started;
    QMap<QString, int> ends;
    for (const QJsonObject& e : r.events()) {
        const QString kind = e.value(QStringLiteral("event")).toString();
        if (kind == QLatin1String("summary"))
            continue;
        const QString port = e.value(QStringLiteral("port")).toString();
        EXPECT_TRUE(gang_ports().contains(port)) << kind.toStdString();
        if (kind == QLatin1String("started"))
            ++started[port];
        if (kind == QLatin1String("finished") || kind == QLatin1String("failed"))
            ++ends[port];
    }
    for (const QString& p : gang_ports()) {
        EXPECT_EQ(started.value(p), 1) << p.toStdString();
        EXPECT_EQ(ends.value(p), 1) << p.toStdString();
    }
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value(QStringLiteral("port")).toString(), QStringLiteral("SIM-C"));
    EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(), QStringLiteral("Flash error"));

    const QVector<QJsonObject> summary = r.events(QStringLiteral("summary"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary[0].value(QStringLiteral("exit_code")).toInt(), exit_code::REFUSED);
    const QJsonArray boards = summary[0].value(QStringLiteral("boards")).toArray();
    ASSERT_EQ(boards.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject b = boards[i].toObject();
        EXPECT_EQ(b.value(QStringLiteral("port")).toString(), gang_ports()[i]);
        EXPECT_EQ(b.value(QStringLiteral("serial")).toString(), QStringLiteral("KX3310SIM001"));
        const bool bad = i == 2;
        EXPECT_EQ(b.value(QStringLiteral("result")).toString(),
                  bad ? QStringLiteral("Flash error") : QStringLiteral("OK"));
        EXPECT_EQ(b.value(QStringLiteral("bytes_written")).toInt(), bad ? 4 * 512 : 5000 + 777);
        EXPECT_EQ(b.value(QStringLiteral("exit_code")).toInt(), bad ? exit_code::REFUSED : 0);
    }
}

TEST_F(Gang, TheTableNamesEveryBoardAndTheExactError) {
    chips[QStringLiteral("SIM-B")]->add_fault(
        fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
    // Every CRC check refused: the comparisons, the check after writing and the one after the
    // guard's whole write.
    chips[QStringLiteral("SIM-D")]->add_fault(status_on(CMD_VERIFY, 1, 0, FOREVER));
    const CliRun r = run(args);
    // The worst of the boards present (0, 0, 8); the silent socket is empty, below any failure.
    EXPECT_EQ(r.code, exit_code::VERIFY_FAILED) << r;
    for (const QString& p : {QStringLiteral("SIM-A"), QStringLiteral("SIM-C")})
        expect_written(p);
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    const auto row = [&lines](const QString& port) {
        for (const QString& l : lines)
            if (l.startsWith(port + QLatin1Char(' ')))
                return l.simplified();
        return QString();
    };
    EXPECT_TRUE(lines.contains(QStringLiteral(
                    "port   serial        bytes written  written / image  time    result")) ||
                r.out.contains(QStringLiteral("bytes written  written / image")))
        << r;
    // A first write of both images, blank chip: every byte of them was sent.
    EXPECT_TRUE(
        row(QStringLiteral("SIM-A")).startsWith(QStringLiteral("SIM-A KX3310SIM001 5777 100.0 % ")))
        << r;
    EXPECT_TRUE(row(QStringLiteral("SIM-A")).endsWith(QStringLiteral(" OK")));
    EXPECT_TRUE(row(QStringLiteral("SIM-B")).startsWith(QStringLiteral("SIM-B - 0 "))) << r;
    // No chip answers the presence probe there: an empty socket, not a failed board.
    EXPECT_TRUE(row(QStringLiteral("SIM-B")).endsWith(QStringLiteral(" empty (no board)"))) << r;
    // 5000 bytes of g1.bin from 0x08000000: its last byte is at 0x08001387.
    const QString mismatch = dir.filePath(QStringLiteral("g1.bin")) +
                             QStringLiteral(": the chip's CRC of 0x08000000..0x08001387 differs");
    EXPECT_TRUE(row(QStringLiteral("SIM-D")).endsWith(QLatin1Char(' ') + mismatch)) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("SIM-D: ") + mismatch + QLatin1Char('\n'))) << r;
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("SIM-B: empty: no chip answered the presence probe\n")))
        << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 of 4 sockets held no board: SIM-B\n"))) << r;
}

// The boards' frames interleave in the trace; each line says whose it is, and each board's lines
// are exactly the frames its chip received. One board alone keeps the plain lines.
TEST_F(Gang, TraceLinesCarryTheirPort) {
    testing::internal::CaptureStderr();
    const CliRun r = run(args + QStringList{QStringLiteral("--trace"), QStringLiteral("--quiet")});
    const QStringList lines =
        QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
    ASSERT_EQ(r.code, exit_code::OK) << r;
    QMap<QString, int> sent;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QString port = line.section(QStringLiteral(": "), 0, 0);
        EXPECT_TRUE(gang_ports().contains(port)) << line.toStdString();
        if (line.mid(port.size() + 2).startsWith(QStringLiteral("send Packed Value : b'fe")))
            ++sent[port];
    }
    for (const QString& p : gang_ports())
        EXPECT_EQ(sent.value(p), chips[p]->received_commands().size()) << p.toStdString();

    testing::internal::CaptureStderr();
    const CliRun one = run({QStringLiteral("info"), QStringLiteral("--trace"),
                            QStringLiteral("--quiet"), QStringLiteral("--port"), gang_ports()[0]});
    const std::string alone = testing::internal::GetCapturedStderr();
    ASSERT_EQ(one.code, exit_code::OK) << one;
    EXPECT_EQ(alone.rfind("Connecting...\nreset default: D1\n", 0), 0u) << alone;
    EXPECT_NE(alone.find("reset default: D0\nsend Packed Value : b'fe"), std::string::npos)
        << alone;
}

// Each board runs on a thread of its own: all four are inside their erase at once.
TEST_F(Gang, BoardsRunSideBySide) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    for (const QString& p : gang_ports()) {
        chips[p]->set_request_hook([&inside, &most](uint8_t cmd) {
            if (cmd != CMD_ERASE)
                return;
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Hold this board until every board is here, or give up after a bounded wait (the
            // check below then fails and says so).
            for (int i = 0; i < 2000 && most.load() < 4; ++i)
                QThread::msleep(1);
            --inside;
        });
    }
    const CliRun r = run(QStringList{args[0], args[1]} + args.mid(3));
    for (const QString& p : gang_ports())
        chips[p]->set_request_hook(nullptr);
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(most.load(), 4) << "the boards never were all inside an erase at once";
}

TEST_F(Gang, InterruptStopsEveryBoard) {
    std::atomic<int> flashes{0};
    chips[QStringLiteral("SIM-A")]->set_request_hook([&flashes](uint8_t cmd) {
        if (cmd == CMD_FLASH && ++flashes == 2)
            std::raise(SIGINT);
    });
    const CliRun r = run(args + QStringList{QStringLiteral("--json")});
    chips[QStringLiteral("SIM-A")]->set_request_hook(nullptr);
    EXPECT_EQ(r.code, exit_code::INTERRUPTED) << r;
    // Boards that got past their last chunk may finish; no board goes on writing after the stop.
    EXPECT_EQ(chips[QStringLiteral("SIM-A")]->received_commands().count(CMD_FLASH), 2);
    // A board still connecting says so; the others stopped between frames.
    for (const QJsonObject& e : r.events(QStringLiteral("failed")))
        EXPECT_TRUE(e.value(QStringLiteral("error")).toString() == QStringLiteral("Interrupted") ||
                    e.value(QStringLiteral("error")).toString() ==
                        QStringLiteral("Interrupted while connecting"))
            << e.value(QStringLiteral("error")).toString().toStdString();
    EXPECT_EQ(
        r.events(QStringLiteral("failed")).size() + r.events(QStringLiteral("finished")).size(), 4);
}
