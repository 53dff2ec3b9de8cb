/*
 * Reads the serial numbers that match the product and station filter, counts them by state and
 * prints them as JSON lines or as a table with a totals line. The database work is finished before
 * the first line is printed, so a failure there leaves no partial list. Every std::exception on
 * the way, a bad database URL included, is reported through the reporter and becomes
 * exit_code::DATABASE.
 */
#include "cli/serials_command.h"

#include "cli/counted.h"
#include "cli/exit_codes.h"
#include "cli/production_options.h"
#include "cli/text_columns.h"
#include "production/database_connection.h"
#include "production/production_database.h"
#include "production/stale_serials.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

namespace {

// `allocated` is the entry's own field here; in the closing "serials" line the same key holds a
// count. QJsonObject keeps its keys sorted, so the order written here is not the order printed.
QJsonObject entry_json(const SerialEntry& e) {
    return {{QStringLiteral("event"), QStringLiteral("serial_number")},
            {QStringLiteral("product"), e.product},
            {QStringLiteral("serial"), static_cast<qint64>(e.serial)},
            {QStringLiteral("state"), e.state},
            {QStringLiteral("station"), e.station},
            {QStringLiteral("port"), e.port},
            {QStringLiteral("chip_serial"), e.chip_serial},
            {QStringLiteral("allocated"), e.allocated}};
}

void print_line(QTextStream& out, const QJsonObject& o) {
    out << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) << '\n';
}

void print_table(QTextStream& out, const QVector<SerialEntry>& list) {
    QVector<QStringList> rows = {{QStringLiteral("product"), QStringLiteral("serial"),
                                  QStringLiteral("state"), QStringLiteral("station"),
                                  QStringLiteral("port"), QStringLiteral("chip")}};
    // The header is row 0, so an empty list still prints the column names. A number without a chip
    // serial shows "-" rather than a blank cell.
    for (const SerialEntry& e : list)
        rows.append({e.product, QString::number(e.serial), e.state, e.station, e.port,
                     e.chip_serial.isEmpty() ? QStringLiteral("-") : e.chip_serial});
    print_columns(out, rows);
}

} // namespace

int run_serials_command(const CommandLine& cl, Console& console, Reporter& reporter) {
    try {
        DatabaseConnection connection(parse_database_url(cl.production.database),
                                      database_waits(cl.production));
        QVector<SerialEntry> settled;
        QVector<SerialEntry> list;
        SerialFilter filter;
        filter.product = cl.production.product;
        filter.station = cl.production.station;
        connection.run([&](ProductionDatabase& db) {
            // Settling comes before the read, so the list and the counts already show the settled
            // numbers as void. It is given the product but not the station: with a station filter,
            // the settled count need not match the void rows listed.
            if (cl.production.settle)
                settled = settle_stale_allocations(db, cl.production.product);
            list = db.serials(filter);
        });
        QMap<QString, int> by_state;
        for (const SerialEntry& e : list)
            ++by_state[e.state];
        // JSON wins over quiet. With quiet alone nothing is printed, but settling and the read
        // have still taken place.
        if (cl.json) {
            for (const SerialEntry& e : list)
                print_line(console.out, entry_json(e));
            // value() gives 0 for a state that no entry has, so all three counts are present even
            // for an empty list; `settled` is 0 when settling was not asked for.
            print_line(console.out,
                       {{QStringLiteral("event"), QStringLiteral("serials")},
                        {QStringLiteral("allocated"), by_state.value(QStringLiteral("allocated"))},
                        {QStringLiteral("used"), by_state.value(QStringLiteral("used"))},
                        {QStringLiteral("void"), by_state.value(QStringLiteral("void"))},
                        {QStringLiteral("settled"), settled.size()}});
        } else if (!cl.quiet) {
            print_table(console.out, list);
            console.out << QStringLiteral("%1: %2 used, %3 void, %4 allocated")
                               .arg(counted(list.size(), "number", "numbers"))
                               .arg(by_state.value(QStringLiteral("used")))
                               .arg(by_state.value(QStringLiteral("void")))
                               .arg(by_state.value(QStringLiteral("allocated")));
            if (cl.production.settle)
                console.out
                    << QStringLiteral("; %1 stale allocations settled as void").arg(settled.size());
            console.out << '\n';
        }
        console.out.flush();
        return exit_code::OK;
    } catch (const std::exception& e) {
        reporter.run_failed(QString::fromStdString(e.what()), exit_code::DATABASE);
        return exit_code::DATABASE;
    }
}
