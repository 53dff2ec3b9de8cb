#include "cli/records_command.h"

#include "cli/counted.h"
#include "cli/exit_codes.h"
#include "cli/production_options.h"
#include "cli/text_columns.h"
#include "production/database_connection.h"
#include "production/production_database.h"
#include "production/record_spool.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A record without a stamped serial gives an empty string: an empty CSV field. The table puts a
// dash there itself.
QString serial_text(const BoardRecord& r) {
    return r.stamped_serial ? QString::number(*r.stamped_serial) : QString();
}

QString images_text(const BoardRecord& r) {
    QStringList list;
    for (const ImageDigest& i : r.images)
        list << QStringLiteral("%1@0x%2 %3 sha256 %4")
                    .arg(i.name)
                    .arg(i.address, 8, 16, QLatin1Char('0'))
                    .arg(byte_count(i.size))
                    .arg(i.sha256);
    return list.join(QStringLiteral("; "));
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
QString csv_field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // The inner quotes are doubled before the outer pair is added, or the outer pair would be
    // doubled too: say "hi" becomes "say ""hi""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

struct Yield {
    int boards = 0; // distinct boards (chips by their serial), each as its latest run left it
    int ok = 0;
    int runs = 0;     // last attempts: one per run of a board
    int attempts = 0; // every record
};

// A board is its chip: a re-flashed chip is one board, its latest run says how it stands. A
// record without the chip's serial (the chip never answered) is a board of its own.
Yield yield_of(const QVector<BoardRecord>& records) {
    Yield y;
    QMap<QString, bool> latest; // by chip serial; records come oldest first
    for (const BoardRecord& r : records) {
        ++y.attempts;
        if (!r.last_attempt)
            continue;
        ++y.runs;
        if (r.chip_serial.isEmpty()) {
            ++y.boards;
            y.ok += r.ok ? 1 : 0;
        } else {
            latest[r.product + QLatin1Char('\n') + r.chip_serial] = r.ok;
        }
    }
    y.boards += latest.size();
    for (const bool ok : latest)
        y.ok += ok ? 1 : 0;
    return y;
}

void print_csv(QTextStream& out, const QVector<BoardRecord>& records) {
    out << QStringLiteral(
        "recorded_at,station,port,command,product,stamped_serial,stamp_address,"
        "chip_serial,bootloader_version,result,exit_code,error,bytes_written,"
        "seconds,attempt,last_attempt,images,record_id,failed_step,operator,work_order\r\n");
    for (const BoardRecord& r : records) {
        const QStringList fields = {r.recorded_at,
                                    r.station,
                                    r.port,
                                    r.command,
                                    r.product,
                                    serial_text(r),
                                    r.stamp_address
                                        ? QStringLiteral("0x%1")
                                              .arg(*r.stamp_address, 8, 16, QLatin1Char('0'))
                                              .toUpper()
                                              .replace(QStringLiteral("0X"), QStringLiteral("0x"))
                                        : QString(),
                                    r.chip_serial,
                                    r.bootloader_version,
                                    r.result(),
                                    QString::number(r.exit_code),
                                    r.error,
                                    QString::number(r.bytes_written),
                                    QString::number(r.seconds, 'f', 3),
                                    QString::number(r.attempt),
                                    r.last_attempt ? QStringLiteral("1") : QStringLiteral("0"),
                                    images_text(r),
                                    r.record_id,
                                    r.failed_step,
                                    r.operator_name,
                                    r.work_order};
        QStringList quoted;
        for (const QString& f : fields)
            quoted << csv_field(f);
        out << quoted.join(QLatin1Char(',')) << QStringLiteral("\r\n");
    }
}

void print_json(QTextStream& out, const QVector<BoardRecord>& records) {
    for (const BoardRecord& r : records) {
        QJsonObject o = to_json(r);
        o.insert(QStringLiteral("event"), QStringLiteral("record"));
        out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
    }
    const Yield y = yield_of(records);
    out << QString::fromUtf8(
               QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("records")},
                                         {QStringLiteral("boards"), y.boards},
                                         {QStringLiteral("ok"), y.ok},
                                         {QStringLiteral("failed"), y.boards - y.ok},
                                         {QStringLiteral("runs"), y.runs},
                                         {QStringLiteral("attempts"), y.attempts}})
                   .toJson(QJsonDocument::Compact))
        << '\n';
}

void print_table(QTextStream& out, const QVector<BoardRecord>& records) {
    QVector<QStringList> rows = {{QStringLiteral("time (UTC)"), QStringLiteral("station"),
                                  QStringLiteral("port"), QStringLiteral("product"),
                                  QStringLiteral("serial"), QStringLiteral("try"),
                                  QStringLiteral("result")}};
    for (const BoardRecord& r : records)
        rows.append({r.recorded_at.left(19).replace(QLatin1Char('T'), QLatin1Char(' ')), r.station,
                     r.port, r.product.isEmpty() ? QStringLiteral("-") : r.product,
                     r.stamped_serial ? serial_text(r) : QStringLiteral("-"),
                     QString::number(r.attempt),
                     r.ok ? QStringLiteral("OK") : r.error.simplified()});
    print_columns(out, rows);
    const Yield y = yield_of(records);
    out << QStringLiteral("%1: %2 OK, %3 failed")
               .arg(counted(y.boards, "board", "boards"))
               .arg(y.ok)
               .arg(y.boards - y.ok);
    if (y.boards > 0)
        out << QStringLiteral(" (yield %1 %)").arg(100.0 * y.ok / y.boards, 0, 'f', 1);
    out << QStringLiteral("; %1 in %2\n")
               .arg(counted(y.attempts, "attempt", "attempts"), counted(y.runs, "run", "runs"));
}

} // namespace

int run_records_command(const CommandLine& cl, Console& console, Reporter& reporter) {
    try {
        const DatabaseUrl url = parse_database_url(cl.production.database);
        DatabaseConnection connection(url, database_waits(cl.production));
        const auto with_db = [&connection](const std::function<void(ProductionDatabase&)>& step) {
            connection.run(step);
        };
        with_db([](ProductionDatabase&) {}); // reachable, or the run ends here
        if (cl.production.sync) {
            RecordSpool spool(spool_path_for(url));
            const auto store = [&](const BoardRecord& r) {
                with_db([&r](ProductionDatabase& db) { db.store_record(r); });
            };
            SpoolSync sync = spool.sync(store);
            if (legacy_spool_path_for(url) != spool.path()) {
                const SpoolSync legacy = RecordSpool(legacy_spool_path_for(url)).sync(store);
                sync.stored += legacy.stored;
                sync.remaining += legacy.remaining;
                sync.set_aside += legacy.set_aside;
                if (sync.first_error.isEmpty())
                    sync.first_error = legacy.first_error;
            }
            if (sync.set_aside > 0 && !cl.json) {
                console.err << QStringLiteral("kelvo-flash: %1 lines of the spool that are not "
                                              "records were set aside into %2\n")
                                   .arg(sync.set_aside)
                                   .arg(spool.side_path());
                console.err.flush();
            }
            if (cl.json)
                console.out << QString::fromUtf8(
                                   QJsonDocument(
                                       QJsonObject{
                                           {QStringLiteral("event"), QStringLiteral("sync")},
                                           {QStringLiteral("stored"), sync.stored},
                                           {QStringLiteral("remaining"), sync.remaining},
                                           {QStringLiteral("set_aside"), sync.set_aside}})
                                       .toJson(QJsonDocument::Compact))
                            << '\n';
            else if (!cl.quiet)
                console.out << QStringLiteral("%1 stored from the spool, %2 left\n")
                                   .arg(counted(sync.stored, "record", "records"))
                                   .arg(sync.remaining);
            console.out.flush();
            if (sync.remaining > 0) {
                reporter.run_failed(
                    QStringLiteral("%1 in the spool %2: %3")
                        .arg(sync.remaining == 1
                                 ? QStringLiteral("1 record stays")
                                 : QStringLiteral("%1 records stay").arg(sync.remaining))
                        .arg(spool.path(), sync.first_error),
                    exit_code::DATABASE);
                return exit_code::DATABASE;
            }
            return exit_code::OK;
        }
        RecordFilter filter;
        filter.since = cl.production.since;
        filter.product = cl.production.product;
        filter.station = cl.production.station;
        filter.operator_name = cl.production.operator_name;
        filter.work_order = cl.production.work_order;
        QVector<BoardRecord> records;
        with_db([&](ProductionDatabase& db) { records = db.records(filter); });
        if (cl.json)
            print_json(console.out, records);
        else if (cl.production.csv)
            print_csv(console.out, records);
        else
            print_table(console.out, records);
        console.out.flush();
        // Records this station could not store yet are not in the list: say so.
        const int waiting = RecordSpool(spool_path_for(url)).pending().size();
        if (waiting > 0 && !cl.quiet) {
            console.err << QStringLiteral("kelvo-flash: %1 of this station %2 in its spool; "
                                          "kelvo-flash records --sync stores them\n")
                               .arg(counted(waiting, "record", "records"))
                               .arg(waiting == 1 ? QStringLiteral("waits")
                                                 : QStringLiteral("wait"));
            console.err.flush();
        }
        return exit_code::OK;
    } catch (const std::exception& e) {
        reporter.run_failed(QString::fromStdString(e.what()), exit_code::DATABASE);
        return exit_code::DATABASE;
    }
}
