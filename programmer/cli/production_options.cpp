#include "cli/production_options.h"

#include "cli/argument_checks.h"
#include "cli/command_table.h"
#include "production/database_url.h"

#include <QDateTime>
#include <QSysInfo>
#include <QtEndian>
#include <tuple>

namespace {

constexpr int MAX_RETRIES = 100;
constexpr int MAX_NAME_LENGTH = 64;

const QCommandLineOption db_option(
    QStringLiteral("db"),
    QStringLiteral("The line's database: sqlite:PATH or postgresql://[user@]host[:port]/dbname "
                   "(default sqlite: in ~/.local/share/kelvo/line.db). The PostgreSQL password "
                   "comes from ~/.pgpass or PGPASSWORD."),
    QStringLiteral("url"));
const QCommandLineOption
    record_option(QStringLiteral("record"),
                  QStringLiteral("Keep a record of every board attempt in the database."));
const QCommandLineOption stamp_option(
    QStringLiteral("stamp"),
    QStringLiteral("With write and --product: give every board the product's next serial number, "
                   "written as a 32-bit little-endian word at ADDRESS. Implies --record."),
    QStringLiteral("address"));
const QCommandLineOption product_option(QStringLiteral("product"),
                                        QStringLiteral("The product the boards are made as."),
                                        QStringLiteral("name"));
const QCommandLineOption serial_start_option(
    QStringLiteral("serial-start"),
    QStringLiteral(
        "The first serial number of a new product: a product's series begins only with it."),
    QStringLiteral("n"));
const QCommandLineOption station_option(
    QStringLiteral("station"),
    QStringLiteral("This station's name in records (default the host name); with records, only "
                   "that station's."),
    QStringLiteral("name"));
const QCommandLineOption retries_option(
    QStringLiteral("retries"),
    QStringLiteral("Retry a board whose link failed (no answer, a spoilt answer, the port gone) "
                   "from the reset, up to N times."),
    QStringLiteral("n"), QStringLiteral("0"));
const QCommandLineOption
    sync_option(QStringLiteral("sync"),
                QStringLiteral("With records: store the records waiting in this station's spool."));
const QCommandLineOption csv_option(QStringLiteral("csv"),
                                    QStringLiteral("With records: print CSV."));
const QCommandLineOption
    since_option(QStringLiteral("since"),
                 QStringLiteral("With records: only records from this time on (2026-03-01 or "
                                "2026-03-01T08:00; local time unless it ends in Z or an offset)."),
                 QStringLiteral("time"));

const QCommandLineOption db_timeout_option(
    QStringLiteral("db-timeout"),
    QStringLiteral("The longest wait for one database step (a serial number, a record), in "
                   "seconds (1 to 600, default 10); a record that waits longer goes to the "
                   "spool."),
    QStringLiteral("seconds"), QStringLiteral("10"));
const QCommandLineOption db_connect_timeout_option(
    QStringLiteral("db-connect-timeout"),
    QStringLiteral("The longest wait for reaching the PostgreSQL server and logging in, in "
                   "seconds (1 to 600, default 5)."),
    QStringLiteral("seconds"), QStringLiteral("5"));
const QCommandLineOption new_serial_option(
    QStringLiteral("new-serial"),
    QStringLiteral("With --stamp: give a re-flashed board a new serial number instead of the one "
                   "its chip already holds."));
const QCommandLineOption operator_option(
    QStringLiteral("operator"),
    QStringLiteral("Who runs the station, kept in every record; with records, only theirs."),
    QStringLiteral("name"));
const QCommandLineOption order_option(
    QStringLiteral("order"),
    QStringLiteral("The work order, kept in every record; with records, only its records."),
    QStringLiteral("id"));
const QCommandLineOption settle_option(
    QStringLiteral("settle"),
    QStringLiteral("With serials: make void the numbers that stations which are gone left "
                   "allocated."));

int seconds_value(const QCommandLineParser& parser, const QCommandLineOption& option) {
    constexpr int MAX_SECONDS = 600;
    bool ok = false;
    const int v = parser.value(option).toInt(&ok, 10);
    if (!ok || v < 1 || v > MAX_SECONDS)
        throw UsageError(QStringLiteral("--%1 must be a number of seconds from 1 to %2, not '%3'")
                             .arg(option.names().constFirst())
                             .arg(MAX_SECONDS)
                             .arg(parser.value(option)));
    return v;
}

} // namespace

QString checked_production_name(const QString& text, const QString& option) {
    const QString name = text.trimmed();
    if (name.isEmpty() || name.size() > MAX_NAME_LENGTH)
        throw UsageError(QStringLiteral("--%1 needs a name of 1 to %2 characters")
                             .arg(option)
                             .arg(MAX_NAME_LENGTH));
    for (const QChar c : name)
        if (!c.isPrint())
            throw UsageError(QStringLiteral("--%1 '%2' holds a character that can't be printed")
                                 .arg(option, name));
    return name;
}

namespace {

QString since_text(const QString& text) {
    QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!t.isValid()) {
        const QDate day = QDate::fromString(text.trimmed(), Qt::ISODate);
        if (day.isValid())
            t = QDateTime(day, QTime(0, 0));
    }
    if (!t.isValid())
        throw UsageError(
            QStringLiteral("--since '%1' is not a date or time (2026-03-01, 2026-03-01T08:00)")
                .arg(text));
    return t.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QList<QCommandLineOption> production_command_line_options() {
    return {db_option,           record_option,   stamp_option,      product_option,
            serial_start_option, station_option,  retries_option,    sync_option,
            csv_option,          since_option,    db_timeout_option, db_connect_timeout_option,
            new_serial_option,   operator_option, order_option,      settle_option};
}

ProductionOptions read_production_options(const QCommandLineParser& parser,
                                          const CommandSpec& command) {
    ProductionOptions o;
    const bool serials = command.command == Command::serials;
    const bool adds_product = command.command == Command::products_add;
    const bool products = command.command == Command::products || adds_product;
    // The commands that read or change the database itself rather than a board.
    const bool records = command.command == Command::records || serials || products;
    const bool board = command.works_on_boards;
    const auto only_with = [&parser](const QCommandLineOption& option, bool allowed,
                                     const QString& where) {
        if (parser.isSet(option) && !allowed)
            throw UsageError(
                QStringLiteral("--%1 belongs to %2").arg(option.names().constFirst(), where));
    };
    // As the command table says which command takes it.
    const auto only_with_its_commands = [&](const QCommandLineOption& option) {
        const QString name = option.names().constFirst();
        only_with(option, command.options.contains(name), commands_taking(name));
    };
    // The products commands take only the options their entries name.
    if (products)
        for (const QCommandLineOption& option : production_command_line_options())
            only_with_its_commands(option);
    only_with_its_commands(stamp_option);
    only_with(serial_start_option, parser.isSet(stamp_option) || adds_product,
              QStringLiteral("--stamp and products add"));
    if (adds_product && !parser.isSet(serial_start_option))
        throw UsageError(QStringLiteral("products add needs --serial-start N: the product's "
                                        "first serial number"));
    only_with(record_option, board, QStringLiteral("the commands that work on boards"));
    only_with(retries_option, board, QStringLiteral("the commands that work on boards"));
    only_with_its_commands(sync_option);
    only_with_its_commands(settle_option);
    only_with(new_serial_option, parser.isSet(stamp_option), QStringLiteral("--stamp"));
    // serials takes these too, though its help does not list them.
    only_with(csv_option, records, QStringLiteral("records"));
    only_with(since_option, records, QStringLiteral("records"));

    if (parser.isSet(stamp_option)) {
        const std::optional<quint32> address = parse_number(parser.value(stamp_option));
        if (!address)
            throw UsageError(
                QStringLiteral("--stamp ") +
                number_error(parser.value(stamp_option), QStringLiteral("an address")));
        o.stamp_address = address;
        if (!parser.isSet(product_option))
            throw UsageError(QStringLiteral("--stamp needs --product: serial numbers are "
                                            "counted per product"));
    }
    if (parser.isSet(serial_start_option)) {
        const std::optional<quint32> start = parse_number(parser.value(serial_start_option));
        if (!start)
            throw UsageError(QStringLiteral("--serial-start ") +
                             number_error(parser.value(serial_start_option),
                                          QStringLiteral("a number of 32 bits")));
        o.serial_start = start;
    }
    o.record = parser.isSet(record_option) || o.stamp_address.has_value();
    if (parser.isSet(product_option)) {
        if (!o.record && !records)
            throw UsageError(QStringLiteral("--product goes with --record, --stamp or records"));
        o.product =
            checked_production_name(parser.value(product_option), QStringLiteral("product"));
    }
    if (parser.isSet(station_option)) {
        if (!o.record && !records)
            throw UsageError(QStringLiteral("--station goes with --record, --stamp or records"));
        o.station =
            checked_production_name(parser.value(station_option), QStringLiteral("station"));
    } else if (!records) {
        o.station = QSysInfo::machineHostName();
    }
    if (parser.isSet(db_option) && !o.record && !records)
        throw UsageError(QStringLiteral("--db goes with --record, --stamp or records"));
    o.database = parser.isSet(db_option) ? parser.value(db_option) : default_database_url();
    if (o.record || records) {
        try {
            parse_database_url(o.database);
        } catch (const DatabaseError& e) {
            throw UsageError(QString::fromStdString(e.what()));
        }
    }

    bool ok = false;
    o.retries = parser.value(retries_option).toInt(&ok, 10);
    if (!ok || o.retries < 0 || o.retries > MAX_RETRIES)
        throw UsageError(QStringLiteral("--retries must be a number from 0 to %1, not '%2'")
                             .arg(MAX_RETRIES)
                             .arg(parser.value(retries_option)));
    o.db_timeout = seconds_value(parser, db_timeout_option);
    o.db_connect_timeout = seconds_value(parser, db_connect_timeout_option);
    o.new_serial = parser.isSet(new_serial_option);
    o.settle = parser.isSet(settle_option);
    for (const auto& [option, into, word] :
         {std::tuple{&operator_option, &o.operator_name, "operator"},
          std::tuple{&order_option, &o.work_order, "order"}})
        if (parser.isSet(*option)) {
            if (!o.record && !records)
                throw UsageError(QStringLiteral("--%1 goes with --record, --stamp or records")
                                     .arg(QLatin1String(word)));
            *into = checked_production_name(parser.value(*option), QLatin1String(word));
        }
    o.sync = parser.isSet(sync_option);
    o.csv = parser.isSet(csv_option);
    if (parser.isSet(since_option))
        o.since = since_text(parser.value(since_option));
    if (o.sync && (o.csv || !o.since.isEmpty() || parser.isSet(product_option) ||
                   parser.isSet(station_option)))
        throw UsageError(QStringLiteral("records --sync takes no --csv, --since, --product or "
                                        "--station"));
    return o;
}

DatabaseWaits database_waits(const ProductionOptions& o) {
    DatabaseWaits w;
    w.connect_seconds = o.db_connect_timeout;
    w.statement_seconds = o.db_timeout;
    return w;
}

const QString& stamp_image_name() {
    static const QString name = QStringLiteral("serial number");
    return name;
}

PlannedImage stamp_image(quint32 address, quint32 serial) {
    QByteArray word(4, '\0');
    qToLittleEndian(serial, word.data());
    return {stamp_image_name(), address, word};
}
