// A line of stations sharing one PostgreSQL database, for real: a server of the test's own,
// kelvo-flash processes side by side, each flashing kelvo-chipsim boards over pseudo-terminals
// with a serial number stamped into every board.

#include "chipsim_process.h"
#include "postgres_server.h"
#include "random_bytes.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <memory>
#include <signal.h>
#include <vector>

namespace {

constexpr int STAMP_OFFSET = 0x3FFFC; // --stamp 0x0803FFFC
constexpr int REFUSED_EXIT_CODE = 7;
constexpr int DATABASE_EXIT_CODE = 9;

quint32 word_at(const QByteArray& flash, int offset) {
    if (flash.size() < offset + 4)
        return 0;
    const auto b = [&](int i) {
        return static_cast<quint32>(static_cast<quint8>(flash[offset + i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QVector<QJsonObject> json_lines(const QString& out) {
    QVector<QJsonObject> list;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        list << QJsonDocument::fromJson(line.toUtf8()).object();
    return list;
}

// One server for the suite (initdb takes seconds); a database of its own for each test.
class ProductionPostgres : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new PostgresServer;
        started = shared->start();
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(started);
        static int count = 0;
        database = QStringLiteral("line%1").arg(++count);
        ASSERT_EQ(server.psql(QStringLiteral("postgres"),
                              QStringLiteral("CREATE DATABASE %1").arg(database)),
                  QString());
        url = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                  .arg(QLatin1String(PostgresServer::USER))
                  .arg(server.port())
                  .arg(database);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QString write_file(const QString& name, const QByteArray& bytes) {
        return write_test_file(dir, name, bytes);
    }

    // kelvo-flash started with the station's own data folder (its spool) and the password where
    // libpq looks for it.
    std::unique_ptr<QProcess> start_flash(const QStringList& arguments, const QString& station,
                                          const char* password = PostgresServer::PASSWORD) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_PRELOAD"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data-") + station));
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(password));
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(KELVO_FLASH_BINARY), arguments);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    static int finish(QProcess& p, QString* out, QString* err = nullptr) {
        if (!p.waitForFinished(60000)) {
            ADD_FAILURE() << "kelvo-flash did not end within 60 s";
            p.kill();
            p.waitForFinished(5000);
        }
        *out += QString::fromUtf8(p.readAllStandardOutput());
        const QString e = QString::fromUtf8(p.readAllStandardError());
        if (err)
            *err = e;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // `kelvo-flash records --sync` of station "st": its exit code, its output added to `out`.
    int sync_spool(QString* out) {
        return finish(*start_flash({QStringLiteral("records"), QStringLiteral("--sync"),
                                    QStringLiteral("--db"), url},
                                   QStringLiteral("st")),
                      out);
    }

    QStringList stamped_write(const QString& image, const QString& station) const {
        return {QStringLiteral("write"),          image + QStringLiteral("@0x08000000"),
                QStringLiteral("--db"),           url,
                QStringLiteral("--stamp"),        QStringLiteral("0x0803FFFC"),
                QStringLiteral("--product"),      QStringLiteral("KX-PG"),
                QStringLiteral("--serial-start"), QStringLiteral("1000"),
                QStringLiteral("--station"),      station,
                QStringLiteral("--before"),       QStringLiteral("no-reset"),
                QStringLiteral("--json")};
    }

    static PostgresServer* shared;
    static bool started;
    PostgresServer& server = *shared;
    QTemporaryDir dir;
    QString database;
    QString url;
};

PostgresServer* ProductionPostgres::shared = nullptr;
bool ProductionPostgres::started = false;

// Three stations at once, three boards each, one board refusing its flash: nine serial numbers,
// one run without gaps, each in its board's flash; nine records; the failed board's number void.
TEST_F(ProductionPostgres, ThreeStationsOfThreeBoardsShareOneRunOfSerials) {
    constexpr int STATIONS = 3;
    constexpr int BOARDS = 3;
    constexpr int FAILING = 4; // station 1, its second board
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(2000, 3));
    std::array<ChipsimProcess, STATIONS * BOARDS> chips;
    std::array<QString, STATIONS * BOARDS> ports;
    for (int b = 0; b < STATIONS * BOARDS; ++b) {
        QStringList options = {QStringLiteral("--flash"),
                               path(QStringLiteral("flash%1.bin").arg(b))};
        if (b == FAILING)
            options << QStringLiteral("--refuse") << QStringLiteral("flash:0:forever");
        ports[b] = chips[b].start(options);
        ASSERT_FALSE(ports[b].isEmpty());
    }
    std::array<std::unique_ptr<QProcess>, STATIONS> stations;
    for (int s = 0; s < STATIONS; ++s) {
        QStringList args = stamped_write(image, QStringLiteral("station-%1").arg(s));
        for (int b = 0; b < BOARDS; ++b)
            args << QStringLiteral("--port") << ports[s * BOARDS + b];
        stations[s] = start_flash(args, QStringLiteral("station-%1").arg(s));
    }
    QMap<QString, qint64> serial_of; // by port
    for (int s = 0; s < STATIONS; ++s) {
        QString out;
        QString err;
        const int code = finish(*stations[s], &out, &err);
        EXPECT_EQ(code, s == FAILING / BOARDS ? REFUSED_EXIT_CODE : 0)
            << out.toStdString() << err.toStdString();
        EXPECT_FALSE(out.contains(QLatin1String(PostgresServer::PASSWORD)));
        EXPECT_FALSE(err.contains(QLatin1String(PostgresServer::PASSWORD)));
        // The server's notices ("relation already exists") are not the station's to show.
        EXPECT_FALSE(err.contains(QLatin1String("NOTICE"))) << err.toStdString();
        for (const QJsonObject& e : json_lines(out)) {
            const QString kind = e.value(QStringLiteral("event")).toString();
            if (kind == QLatin1String("finished") || kind == QLatin1String("failed"))
                serial_of[e.value(QStringLiteral("port")).toString()] =
                    e.value(QStringLiteral("stamped_serial")).toVariant().toLongLong();
        }
    }
    ASSERT_EQ(serial_of.size(), STATIONS * BOARDS);
    QList<qint64> serials = serial_of.values();
    std::sort(serials.begin(), serials.end());
    for (int i = 0; i < serials.size(); ++i)
        EXPECT_EQ(serials[i], 1000 + i);
    for (int b = 0; b < STATIONS * BOARDS; ++b) {
        if (b == FAILING)
            continue;
        EXPECT_EQ(word_at(read_file(path(QStringLiteral("flash%1.bin").arg(b))), STAMP_OFFSET),
                  serial_of[ports[b]])
            << "board " << b;
    }

    EXPECT_EQ(
        server.psql(database,
                    QStringLiteral("SELECT count(*), count(DISTINCT station) FROM board_records")),
        QStringLiteral("9|3"));
    QStringList expected;
    for (const qint64 s : serials)
        expected << QStringLiteral("%1|%2").arg(s).arg(
            s == serial_of[ports[FAILING]] ? QStringLiteral("void") : QStringLiteral("used"));
    EXPECT_EQ(
        server.psql(database, QStringLiteral("SELECT serial, state FROM serials ORDER BY serial")),
        expected.join(QLatin1Char('\n')));
    EXPECT_EQ(server.psql(database, QStringLiteral(
                                        "SELECT error FROM board_records WHERE result = 'failed'")),
              QStringLiteral("Flash error"));
}

// The server stops while a board is written: the board ends well, its record waits in the spool,
// and records --sync stores it once the server is back.
TEST_F(ProductionPostgres, AServerStoppedMidRunLosesNoRecord) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    // About two seconds on the line at 115200 baud: time to stop the server mid-write.
    const QString image = write_file(QStringLiteral("big.bin"), random_bytes(24 * 1024, 4));
    auto flash = start_flash(stamped_write(image, QStringLiteral("st")) +
                                 QStringList{QStringLiteral("--port"), port,
                                             QStringLiteral("--baud"), QStringLiteral("115200")},
                             QStringLiteral("st"));
    QString out;
    while (!out.contains(QLatin1String("\"event\":\"stamped\"")) &&
           flash->state() == QProcess::Running)
        if (flash->waitForReadyRead(10000))
            out += QString::fromUtf8(flash->readAllStandardOutput());
    ASSERT_TRUE(out.contains(QLatin1String("\"event\":\"stamped\""))) << out.toStdString();
    ASSERT_TRUE(server.stop());
    const int code = finish(*flash, &out);
    EXPECT_EQ(code, 0) << out.toStdString();
    bool spooled = false;
    for (const QJsonObject& e : json_lines(out))
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("finished"))
            spooled = e.value(QStringLiteral("record")).toString() == QLatin1String("spool");
    EXPECT_TRUE(spooled) << out.toStdString();
    EXPECT_EQ(word_at(read_file(path(QStringLiteral("flash.bin"))), STAMP_OFFSET), 1000u);

    QString sync_out;
    EXPECT_EQ(sync_spool(&sync_out), DATABASE_EXIT_CODE);
    ASSERT_TRUE(server.start_again());
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM board_records")),
              QStringLiteral("0"));
    sync_out.clear();
    EXPECT_EQ(sync_spool(&sync_out), 0) << sync_out.toStdString();
    EXPECT_EQ(
        server.psql(database,
                    QStringLiteral("SELECT stamped_serial, result, station FROM board_records")),
        QStringLiteral("1000|OK|st"));
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT state FROM serials")),
              QStringLiteral("used"));
}

// A wrong password: the run ends before the board is touched, and says why without the password.
TEST_F(ProductionPostgres, AWrongPasswordTouchesNoBoard) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(1000, 5));
    QString out;
    QString err;
    const int code = finish(*start_flash(stamped_write(image, QStringLiteral("st")) +
                                             QStringList{QStringLiteral("--port"), port},
                                         QStringLiteral("st"), "not-the-password"),
                            &out, &err);
    EXPECT_EQ(code, DATABASE_EXIT_CODE) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("password authentication failed"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("not-the-password")));
    EXPECT_FALSE(err.contains(QLatin1String("not-the-password")));
    EXPECT_EQ(read_file(path(QStringLiteral("flash.bin"))), QByteArray(0x40000, '\xFF'));
}

// Reads the station's output until `marker` shows (or the station ends).
QString wait_for(QProcess& p, const char* marker) {
    QString out;
    while (!out.contains(QLatin1String(marker)) && p.state() == QProcess::Running)
        if (p.waitForReadyRead(10000))
            out += QString::fromUtf8(p.readAllStandardOutput());
    return out;
}

// A server that freezes mid-run (every process of it stopped): the station's wait for it ends at
// its bound, the board's record goes to the spool and says why, and the sync stores it once.
TEST_F(ProductionPostgres, AFrozenServerCostsARecordItsTripToTheSpoolNotTheStation) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("big.bin"), random_bytes(24 * 1024, 6));
    auto flash = start_flash(stamped_write(image, QStringLiteral("st")) +
                                 QStringList{QStringLiteral("--port"), port,
                                             QStringLiteral("--baud"), QStringLiteral("115200"),
                                             QStringLiteral("--db-timeout"), QStringLiteral("2")},
                             QStringLiteral("st"));
    QString out = wait_for(*flash, "\"event\":\"stamped\"");
    ASSERT_TRUE(out.contains(QLatin1String("\"event\":\"stamped\""))) << out.toStdString();
    ASSERT_TRUE(server.pause());
    const int code = finish(*flash, &out);
    ASSERT_TRUE(server.resume());
    EXPECT_EQ(code, 0) << out.toStdString();
    QJsonObject end;
    for (const QJsonObject& e : json_lines(out))
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("finished"))
            end = e;
    EXPECT_EQ(end.value(QStringLiteral("record")).toString(), QStringLiteral("spool"))
        << out.toStdString();
    EXPECT_TRUE(end.value(QStringLiteral("spool_reason"))
                    .toString()
                    .contains(QLatin1String("no answer within 2 s")))
        << out.toStdString();

    QString sync_out;
    EXPECT_EQ(sync_spool(&sync_out), 0) << sync_out.toStdString();
    EXPECT_EQ(sync_spool(&sync_out), 0);
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*), min(result) FROM "
                                                   "board_records")),
              QStringLiteral("1|OK"));
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT serial, state FROM serials")),
              QStringLiteral("1000|used"));
}

// Ctrl-C while the station waits for a frozen server ends the run as interrupted (130) at once,
// the record kept in the spool.
TEST_F(ProductionPostgres, CtrlCDuringAWaitForTheDatabaseEndsTheRunAndKeepsTheRecord) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(4 * 1024, 7));
    auto flash = start_flash(stamped_write(image, QStringLiteral("st")) +
                                 QStringList{QStringLiteral("--port"), port,
                                             QStringLiteral("--baud"), QStringLiteral("115200"),
                                             QStringLiteral("--db-timeout"), QStringLiteral("600")},
                             QStringLiteral("st"));
    QString out = wait_for(*flash, "\"event\":\"stamped\"");
    ASSERT_TRUE(server.pause());
    out += wait_for(*flash, "\"event\":\"image_verified\",\"image\":1");
    // The station now waits for the server to take the board's record.
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(flash->processId()), SIGINT), 0);
    const bool ended = flash->waitForFinished(5000); // a bound for the test, not a measure
    ASSERT_TRUE(server.resume());
    ASSERT_TRUE(ended) << "the station did not end within 5 s of Ctrl-C";
    out += QString::fromUtf8(flash->readAllStandardOutput());
    EXPECT_EQ(flash->exitCode(), 130) << out.toStdString();
    bool spooled = false;
    for (const QJsonObject& e : json_lines(out))
        if (e.value(QStringLiteral("port")).toString() == port &&
            (e.value(QStringLiteral("event")).toString() == QLatin1String("failed")))
            spooled = e.value(QStringLiteral("record")).toString() == QLatin1String("spool");
    EXPECT_TRUE(spooled) << out.toStdString();
    QString sync_out;
    EXPECT_EQ(sync_spool(&sync_out), 0) << sync_out.toStdString();
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM board_records")),
              QStringLiteral("1"));
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM serials WHERE state = "
                                                   "'allocated'")),
              QStringLiteral("0"));
}

// Ctrl-C while the first connection waits for a server that takes the connection but never
// answers (every process of it stopped) ends the run at once as interrupted, however long
// --db-connect-timeout would have let it wait, and no board is touched.
TEST_F(ProductionPostgres, CtrlCDuringTheFirstConnectEndsTheRunAtOnce) {
    ChipsimProcess chip;
    const QString flash_file = path(QStringLiteral("flash.bin"));
    const QString port = chip.start({QStringLiteral("--flash"), flash_file});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(4 * 1024, 9));
    ASSERT_TRUE(server.pause());
    auto flash =
        start_flash(stamped_write(image, QStringLiteral("st")) +
                        QStringList{QStringLiteral("--port"), port, QStringLiteral("--baud"),
                                    QStringLiteral("115200"),
                                    QStringLiteral("--db-connect-timeout"), QStringLiteral("600")},
                    QStringLiteral("st"));
    // The station now waits for the server's first answer.
    QThread::msleep(700);
    const bool ended_early = flash->state() == QProcess::NotRunning;
    ASSERT_EQ(::kill(static_cast<pid_t>(flash->processId()), SIGINT), 0);
    const bool ended = flash->waitForFinished(5000); // a bound for the test, not a measure
    ASSERT_TRUE(server.resume());
    EXPECT_FALSE(ended_early);
    ASSERT_TRUE(ended) << "the station did not end within 5 s of Ctrl-C";
    const QString out = QString::fromUtf8(flash->readAllStandardOutput());
    EXPECT_EQ(flash->exitCode(), 130) << out.toStdString();
    EXPECT_EQ(word_at(read_file(flash_file), STAMP_OFFSET), 0xFFFFFFFFu);
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM pg_tables WHERE "
                                                   "tablename = 'serials'")),
              QStringLiteral("0"));
}

// A connection dropped mid-run (a record that outlasted --db-timeout) is made again for the next
// record; Ctrl-C while that connect waits for the frozen server ends the run at once, and both
// records wait in the spool until the sync stores them.
TEST_F(ProductionPostgres, CtrlCDuringAConnectMadeAgainKeepsTheRecordInTheSpool) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin")),
                                     QStringLiteral("--silence"), QStringLiteral("verify")});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(8 * 1024, 10));
    auto flash = start_flash(
        stamped_write(image, QStringLiteral("st")) +
            QStringList{QStringLiteral("--port"), port, QStringLiteral("--baud"),
                        QStringLiteral("115200"), QStringLiteral("--retries"), QStringLiteral("1"),
                        QStringLiteral("--db-timeout"), QStringLiteral("1"),
                        QStringLiteral("--db-connect-timeout"), QStringLiteral("600")},
        QStringLiteral("st"));
    QString out = wait_for(*flash, "\"event\":\"stamped\"");
    ASSERT_TRUE(out.contains(QLatin1String("\"event\":\"stamped\""))) << out.toStdString();
    ASSERT_TRUE(server.pause());
    // The first attempt's verify goes unanswered; its record outlasts --db-timeout.
    out += wait_for(*flash, "\"event\":\"retrying\"");
    const int retried_at = out.indexOf(QLatin1String("\"event\":\"retrying\""));
    while (retried_at >= 0 && flash->state() == QProcess::Running &&
           !out.mid(retried_at).contains(QLatin1String("\"event\":\"image_verified\",\"image\":1")))
        out += wait_for(*flash, "\"event\":\"image_verified\",\"image\":1");
    // The second attempt's record now waits for a connection to the frozen server.
    QThread::msleep(500);
    const bool ended_early = flash->state() == QProcess::NotRunning;
    ASSERT_EQ(::kill(static_cast<pid_t>(flash->processId()), SIGINT), 0);
    const bool ended = flash->waitForFinished(5000); // a bound for the test, not a measure
    ASSERT_TRUE(server.resume());
    EXPECT_GE(retried_at, 0) << out.toStdString();
    EXPECT_FALSE(ended_early) << out.toStdString();
    ASSERT_TRUE(ended) << "the station did not end within 5 s of Ctrl-C";
    out += QString::fromUtf8(flash->readAllStandardOutput());
    EXPECT_EQ(flash->exitCode(), 130) << out.toStdString();
    QString sync_out;
    EXPECT_EQ(sync_spool(&sync_out), 0) << sync_out.toStdString();
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT string_agg(attempt::text, ',' ORDER BY "
                                                   "attempt) FROM board_records")),
              QStringLiteral("1,2"));
}

// A station killed (kill -9) in the middle of a board: the next run settles the number it left
// allocated, and the board gets a number that is used; none stays allocated.
TEST_F(ProductionPostgres, AKilledStationLeavesNoNumberAllocated) {
    ChipsimProcess chip;
    const QString flash_file = path(QStringLiteral("flash.bin"));
    const QString port = chip.start({QStringLiteral("--flash"), flash_file});
    ASSERT_FALSE(port.isEmpty());
    const QString image = write_file(QStringLiteral("big.bin"), random_bytes(24 * 1024, 8));
    const QStringList args = stamped_write(image, QStringLiteral("st")) +
                             QStringList{QStringLiteral("--port"), port, QStringLiteral("--baud"),
                                         QStringLiteral("115200")};
    auto killed = start_flash(args, QStringLiteral("st"));
    const QString first = wait_for(*killed, "\"event\":\"progress\"");
    ASSERT_TRUE(first.contains(QLatin1String("\"event\":\"progress\""))) << first.toStdString();
    killed->kill(); // SIGKILL
    ASSERT_TRUE(killed->waitForFinished(5000));
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT serial, state FROM serials")),
              QStringLiteral("1000|allocated"));

    QString out;
    const int code = finish(*start_flash(args, QStringLiteral("st")), &out);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM serials WHERE state = "
                                                   "'allocated'")),
              QStringLiteral("0"));
    const QString used =
        server.psql(database, QStringLiteral("SELECT serial FROM serials WHERE state = 'used'"));
    EXPECT_EQ(QString::number(word_at(read_file(flash_file), STAMP_OFFSET)), used);
}

// Ten stations of four boards against a server that takes 20 connections: each station holds one
// connection for all its boards, so every board is flashed, numbered and recorded.
TEST_F(ProductionPostgres, TenStationsOfFourBoardsFitTwentyConnections) {
    constexpr int STATIONS = 10;
    constexpr int BOARDS = 4;
    ASSERT_EQ(server.psql(QStringLiteral("postgres"),
                          QStringLiteral("ALTER SYSTEM SET max_connections = 20")),
              QString());
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(server.start_again());
    ASSERT_EQ(server.psql(QStringLiteral("postgres"), QStringLiteral("SHOW max_connections")),
              QStringLiteral("20"));
    const QString image = write_file(QStringLiteral("app.bin"), random_bytes(2000, 9));
    std::vector<std::unique_ptr<ChipsimProcess>> chips;
    QStringList ports;
    for (int b = 0; b < STATIONS * BOARDS; ++b) {
        chips.push_back(std::make_unique<ChipsimProcess>());
        ports << chips.back()->start(
            {QStringLiteral("--flash"), path(QStringLiteral("flash%1.bin").arg(b))});
        ASSERT_FALSE(ports.constLast().isEmpty());
    }
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int s = 0; s < STATIONS; ++s) {
        QStringList args = stamped_write(image, QStringLiteral("station-%1").arg(s));
        for (int b = 0; b < BOARDS; ++b)
            args << QStringLiteral("--port") << ports[s * BOARDS + b];
        stations.push_back(start_flash(args, QStringLiteral("station-%1").arg(s)));
    }
    for (auto& station : stations) {
        QString out;
        QString err;
        EXPECT_EQ(finish(*station, &out, &err), 0) << out.toStdString() << err.toStdString();
    }
    EXPECT_EQ(
        server.psql(database, QStringLiteral("SELECT count(*), count(DISTINCT stamped_serial), "
                                             "min(stamped_serial), max(stamped_serial) FROM "
                                             "board_records WHERE result = 'OK'")),
        QStringLiteral("40|40|1000|1039"));
    EXPECT_EQ(server.psql(database, QStringLiteral("SELECT count(*) FROM serials WHERE state = "
                                                   "'used'")),
              QStringLiteral("40"));
    server.psql(QStringLiteral("postgres"), QStringLiteral("ALTER SYSTEM RESET max_connections"));
    server.stop();
    server.start_again();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
