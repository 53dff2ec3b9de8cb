// What the production database adds per board to a kelvo-flash run, on SQLite and on a real
// PostgreSQL server of the benchmark's own (started as the tests start theirs), at 1, 8 and 32
// boards of one station. The boards are unpaced kelvo-chipsim processes on pseudo-terminals whose
// flash already holds the 2000-byte image, so the plain run only compares CRCs; the run with
// `--stamp --new-serial` allocates one number, writes its stamp and stores one record per board,
// all through the station's one connection. Wall clock of the whole process.
//
// BM_DatabaseCostPerBoard/KIND/BOARDS (KIND 0: SQLite on the build machine's disk, 1: PostgreSQL
// on loopback):
//   plain_ms:           the plain run
//   recorded_ms:        the run with number, stamp and record
//   added_per_board_ms: the difference over the boards
// Without the PostgreSQL server programs the PostgreSQL rows are skipped.

#include "pty_chipsim.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <iostream>
#include <memory>
#include <vector>

#define POSTGRES_SERVER_FAILURE() std::cerr << "\nPostgreSQL: "
#include "postgres_server.h"

namespace {

using namespace pty_bench;

constexpr int IMAGE_BYTES = 2000;
constexpr int FLASH_BYTES = 256 * 1024;

PostgresServer* postgres() {
    static std::unique_ptr<PostgresServer> server;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!QString::fromUtf8(PG_BIN_DIR).isEmpty() &&
            QFile::exists(QString::fromUtf8(PG_BIN_DIR) + QStringLiteral("/initdb"))) {
            server = std::make_unique<PostgresServer>();
            if (!server->start())
                server.reset();
        }
    }
    return server.get();
}

// Seconds of one kelvo-flash run; negative when it failed.
double timed_run(const QStringList& arguments, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(KELVO_FLASH_BINARY), arguments);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::cerr << p.readAllStandardError().toStdString();
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

void BM_DatabaseCostPerBoard(benchmark::State& state) {
    const bool postgresql = state.range(0) == 1;
    const int boards = static_cast<int>(state.range(1));
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db"));
    if (postgresql) {
        PostgresServer* server = postgres();
        if (!server) {
            state.SkipWithError("no PostgreSQL server programs (or the server did not start)");
            return;
        }
        static int count = 0;
        const QString database = QStringLiteral("bench%1").arg(++count);
        server->psql(QStringLiteral("postgres"),
                     QStringLiteral("CREATE DATABASE %1").arg(database));
        url = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
                  .arg(QLatin1String(PostgresServer::USER))
                  .arg(server->port())
                  .arg(database);
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(PostgresServer::PASSWORD));
    }

    const QByteArray image = random_bytes(IMAGE_BYTES, 27);
    const QString image_file = dir.filePath(QStringLiteral("app.bin"));
    {
        QFile f(image_file);
        if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size()) {
            state.SkipWithError("cannot write the image");
            return;
        }
    }
    QByteArray flash(FLASH_BYTES, '\xFF');
    flash.replace(0, image.size(), image);
    std::vector<std::unique_ptr<Chipsim>> chips;
    QStringList plain = {QStringLiteral("write"), image_file + QStringLiteral("@0x08000000"),
                         QStringLiteral("--before"), QStringLiteral("no-reset"),
                         QStringLiteral("--quiet")};
    for (int i = 0; i < boards; ++i) {
        chips.push_back(std::make_unique<Chipsim>(state,
                                                  QStringList{QStringLiteral("--no-pacing"),
                                                              QStringLiteral("--serial"),
                                                              QStringLiteral("KX-BENCH-%1").arg(i)},
                                                  flash));
        if (chips.back()->path().isEmpty())
            return;
        plain << QStringLiteral("--port") << chips.back()->path();
    }
    const QStringList recorded =
        plain + QStringList{QStringLiteral("--db"),           url,
                            QStringLiteral("--stamp"),        QStringLiteral("0x0803FFFC"),
                            QStringLiteral("--product"),      QStringLiteral("KX-BENCH"),
                            QStringLiteral("--serial-start"), QStringLiteral("1"),
                            QStringLiteral("--new-serial"),   QStringLiteral("--station"),
                            QStringLiteral("bench")};
    // Once before the rounds: the schema and the product are made, every stamp page written.
    if (timed_run(recorded, env) < 0) {
        state.SkipWithError("the first run with the database failed");
        return;
    }
    double plain_total = 0;
    double recorded_total = 0;
    for (auto _ : state) {
        const double p = timed_run(plain, env);
        const double r = timed_run(recorded, env);
        if (p < 0 || r < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        plain_total += p;
        recorded_total += r;
        state.SetIterationTime(r - p);
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain_total / rounds * 1e3;
    state.counters["recorded_ms"] = recorded_total / rounds * 1e3;
    state.counters["added_per_board_ms"] = (recorded_total - plain_total) / rounds / boards * 1e3;
}

} // namespace

BENCHMARK(BM_DatabaseCostPerBoard)
    ->ArgsProduct({{0, 1}, {1, 8, 32}})
    ->ArgNames({"postgresql", "boards"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
