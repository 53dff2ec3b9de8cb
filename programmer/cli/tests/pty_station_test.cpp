// kelvo-flash station, the real program, over pseudo-terminals served by kelvo-chipsim processes:
// boards come and go while it runs. A socket is a fixed path (a symbolic link) that points at the
// pseudo-terminal of the chip put in, and at nothing while the socket is empty: a board with its
// adapter on it, whose port goes with it. What the station says, one JSON event a line, is read
// as it comes.

#include "chipsim_process.h"
#include "random_bytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace {

// The station as a process, its events read line by line.
class StationProcess {
public:
    void start(const QStringList& arguments, const QString& data_home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_PRELOAD"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data_home);
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(KELVO_FLASH_BINARY), arguments);
        ASSERT_TRUE(process_.waitForStarted(5000)) << process_.errorString().toStdString();
    }
    // Reads events until one satisfies `wanted` (true) or 60 s pass (false).
    bool wait_for(const std::function<bool(const QJsonObject&)>& wanted) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine();
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                events_ << e;
                if (wanted(e))
                    return true;
            }
            if (clock.elapsed() > 60000 || process_.state() != QProcess::Running)
                return false;
            process_.waitForReadyRead(100);
        }
    }
    // Ends it as Ctrl-C would; its exit code, the rest of its events read.
    int interrupt() {
        process_.terminate(); // SIGTERM, handled as SIGINT
        if (!process_.waitForFinished(30000)) {
            ADD_FAILURE() << "the station did not end within 30 s of SIGTERM";
            process_.kill();
            process_.waitForFinished(5000);
        }
        while (process_.canReadLine())
            events_ << QJsonDocument::fromJson(process_.readLine()).object();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QVector<QJsonObject>& events() const { return events_; }
    QString error_output() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    ~StationProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    QVector<QJsonObject> events_;
};

std::function<bool(const QJsonObject&)> socket_state(const QString& port, const QString& state) {
    return [port, state](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QLatin1String("socket") &&
               e.value(QStringLiteral("port")).toString() == port &&
               e.value(QStringLiteral("state")).toString() == state;
    };
}

} // namespace

TEST(StationOverPty, FlashesTheBoardsPutInAndTakenOutOfItsSockets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray image = random_bytes(6000, 11);
    const QString app = dir.filePath(QStringLiteral("app.bin"));
    {
        QFile f(app);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    const QString socket0 = dir.filePath(QStringLiteral("socket0"));
    const QString socket1 = dir.filePath(QStringLiteral("socket1"));
    const QString db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db"));
    const auto flash_file = [&](int board) {
        return dir.filePath(QStringLiteral("board%1.bin").arg(board));
    };
    std::vector<std::unique_ptr<ChipsimProcess>> boards;
    // A board with its own serial number into a socket.
    const auto put_in = [&](int board, const QString& socket) {
        boards.push_back(std::make_unique<ChipsimProcess>());
        const QString pty = boards.back()->start({QStringLiteral("--flash"), flash_file(board),
                                                  QStringLiteral("--serial"),
                                                  QStringLiteral("KX-PTY-%1").arg(board)});
        ASSERT_FALSE(pty.isEmpty());
        QFile::remove(socket);
        ASSERT_TRUE(QFile::link(pty, socket));
    };

    put_in(1, socket0);
    StationProcess station;
    station.start({QStringLiteral("station"), app + QStringLiteral("@0x08000000"),
                   QStringLiteral("--port"), socket0, QStringLiteral("--port"), socket1,
                   QStringLiteral("--before"), QStringLiteral("no-reset"), QStringLiteral("--db"),
                   db, QStringLiteral("--record"), QStringLiteral("--json")},
                  dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(station.wait_for(socket_state(socket0, QStringLiteral("ok"))))
        << station.error_output().toStdString();
    // Board 1 out, its port with it; board 2 into the other socket, then board 3 into the first.
    boards[0]->stop();
    QFile::remove(socket0); // the next chip's pseudo-terminal may get the same number
    ASSERT_TRUE(station.wait_for(socket_state(socket0, QStringLiteral("no_port"))));
    put_in(2, socket1);
    ASSERT_TRUE(station.wait_for(socket_state(socket1, QStringLiteral("ok"))));
    put_in(3, socket0);
    ASSERT_TRUE(station.wait_for(socket_state(socket0, QStringLiteral("ok"))));
    const int code = station.interrupt();
    QString said;
    for (const QJsonObject& e : station.events())
        said +=
            QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
    SCOPED_TRACE(said.toStdString());
    EXPECT_EQ(code, 0) << station.error_output().toStdString();

    QStringList done; // the chips, in the order their boards were done
    for (const QJsonObject& e : station.events())
        if (socket_state(e.value(QStringLiteral("port")).toString(), QStringLiteral("ok"))(e)) {
            done << e.value(QStringLiteral("serial")).toString();
            EXPECT_EQ(e.value(QStringLiteral("record")).toString(), QStringLiteral("database"));
            std::printf("[ station ] %s: %.3f s from the board's answer to its record\n",
                        qPrintable(e.value(QStringLiteral("serial")).toString()),
                        e.value(QStringLiteral("seconds_from_answer")).toDouble(-1));
        }
    EXPECT_EQ(done, (QStringList{QStringLiteral("KX-PTY-1"), QStringLiteral("KX-PTY-2"),
                                 QStringLiteral("KX-PTY-3")}));
    for (int board = 1; board <= 3; ++board) {
        QFile f(flash_file(board));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.read(image.size()), image) << board;
    }
    bool stopped = false;
    for (const QJsonObject& e : station.events())
        stopped = stopped || (e.value(QStringLiteral("event")).toString() ==
                                  QLatin1String("station_stopped") &&
                              e.value(QStringLiteral("boards")).toInt() == 3 &&
                              e.value(QStringLiteral("passed")).toInt() == 3);
    EXPECT_TRUE(stopped);

    // One record a board, none for the empty sockets or the end.
    QProcess records;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    records.setProcessEnvironment(environment);
    records.start(
        QStringLiteral(KELVO_FLASH_BINARY),
        {QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    ASSERT_TRUE(records.waitForFinished(30000));
    QStringList recorded;
    for (const QByteArray& line : records.readAllStandardOutput().split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("record"))
            recorded << e.value(QStringLiteral("chip_serial")).toString() + QLatin1Char(' ') +
                            e.value(QStringLiteral("port")).toString();
    }
    recorded.sort();
    EXPECT_EQ(recorded, (QStringList{QStringLiteral("KX-PTY-1 ") + socket0,
                                     QStringLiteral("KX-PTY-2 ") + socket1,
                                     QStringLiteral("KX-PTY-3 ") + socket0}));
}
