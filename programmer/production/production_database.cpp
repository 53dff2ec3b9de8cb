/*
 * Keeps products, their serial numbers and the board records in SQLite or PostgreSQL over one Qt
 * connection. The constructor opens the database and brings its schema up to date, so the other
 * methods can count on the tables. A number is taken from its product's counter, entered in
 * serials as 'allocated', and later turned into 'used' or 'void' by the record that decides the
 * board or by settle_serial. Statements go through run, which throws DatabaseError on failure;
 * inside a Transaction that exception also rolls back what was done so far.
 */
#include "production/production_database.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <libpq-fe.h>

namespace {

const QString SQLITE_DRIVER = QStringLiteral("QSQLITE");
const QString POSTGRESQL_DRIVER = QStringLiteral("QPSQL");
// Held as 64 bits because next_serial goes one past it, to 4294967296, once the last number is
// given out.
constexpr qint64 LAST_SERIAL = 0xFFFFFFFFll; // the stamp is one 32-bit word

// The schema's steps: step i takes a database from version i to version i + 1. A later version
// adds a step here and never edits an earlier one. Only portable SQL: the same statements run on
// SQLite and on PostgreSQL.
const QVector<QStringList>& migrations() {
    // The index is the version a step starts from, and create_schema indexes the list up to
    // PRODUCTION_SCHEMA_VERSION, so that constant must not exceed the number of steps here.
    static const QVector<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE products ("
                           " name TEXT PRIMARY KEY,"
                           " first_serial BIGINT NOT NULL,"
                           " next_serial BIGINT NOT NULL,"
                           " created TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE serials ("
                           " product TEXT NOT NULL REFERENCES products (name),"
                           " serial BIGINT NOT NULL,"
                           " state TEXT NOT NULL CHECK (state IN ('allocated', 'used', 'void')),"
                           " station TEXT NOT NULL,"
                           " port TEXT NOT NULL,"
                           " chip_serial TEXT NOT NULL,"
                           " allocated TEXT NOT NULL,"
                           " PRIMARY KEY (product, serial))"),
            QStringLiteral("CREATE TABLE board_records ("
                           " record_id TEXT PRIMARY KEY,"
                           " recorded_at TEXT NOT NULL,"
                           " station TEXT NOT NULL,"
                           " port TEXT NOT NULL,"
                           " command TEXT NOT NULL,"
                           " chip_serial TEXT NOT NULL,"
                           " bootloader_version TEXT NOT NULL,"
                           " product TEXT NOT NULL,"
                           " stamped_serial BIGINT,"
                           " stamp_address BIGINT,"
                           " images TEXT NOT NULL,"
                           " result TEXT NOT NULL CHECK (result IN ('OK', 'failed')),"
                           " exit_code INTEGER NOT NULL,"
                           " error TEXT NOT NULL,"
                           " bytes_written BIGINT NOT NULL,"
                           " seconds DOUBLE PRECISION NOT NULL,"
                           " attempt INTEGER NOT NULL,"
                           " last_attempt INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX board_records_by_time ON board_records (recorded_at)"),
        },
        {
            // Who holds an allocated number (station process: "host/pid/token"), so that a
            // number a crashed station left allocated is found and settled.
            QStringLiteral("ALTER TABLE serials ADD COLUMN owner TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("CREATE INDEX serials_by_chip ON serials (product, chip_serial)"),
            QStringLiteral("ALTER TABLE board_records ADD COLUMN failed_step TEXT NOT NULL "
                           "DEFAULT ''"),
            QStringLiteral(
                "ALTER TABLE board_records ADD COLUMN operator TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE board_records ADD COLUMN work_order TEXT NOT NULL "
                           "DEFAULT ''"),
        },
    };
    return steps;
}

// store_record binds its values in this order and records() reads them back by position, so a new
// column goes into all three places, with one more placeholder in the INSERT.
const QString RECORD_COLUMNS = QStringLiteral(
    "record_id, recorded_at, station, port, command, chip_serial, bootloader_version, product, "
    "stamped_serial, stamp_address, images, result, exit_code, error, bytes_written, seconds, "
    "attempt, last_attempt, failed_step, operator, work_order");

// Qt keeps connections in a process-wide registry by name, and adding one under a name in use
// replaces the older. The atomic counter gives each object its own name even when objects are made
// on different threads.
QString connection_name() {
    static std::atomic<int> next{0};
    return QStringLiteral("kelvo-production-%1").arg(next.fetch_add(1));
}

// Puts the driver's text in front of the database's, unless the latter already contains it:
// "Unable to fetch row" and "no such table: x" give "Unable to fetch row: no such table: x".
// simplified() folds the line breaks of a server message into spaces.
QString error_text(const QSqlError& error) {
    QString text = error.databaseText().trimmed();
    const QString driver = error.driverText().trimmed();
    if (text.isEmpty())
        return driver;
    if (!driver.isEmpty() && !text.contains(driver))
        text = driver + QStringLiteral(": ") + text;
    return text.simplified();
}

// A statement with its values bound in order, or a plain statement when it has none (PostgreSQL
// prepares only queries and data changes, not BEGIN, LOCK or CREATE).
QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(db);
    // Rows are read once, front to back, so Qt need not cache them; a caller can't step backwards
    // in the result.
    query.setForwardOnly(true);
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw DatabaseError(error_text(query.lastError()));
        return query;
    }
    if (!query.prepare(sql))
        throw DatabaseError(error_text(query.lastError()));
    // Values are bound by position, so the list must follow the order of the question marks.
    for (const QVariant& v : values)
        // An empty text is stored as an empty text, not as NULL.
        query.addBindValue(
            v.type() == QVariant::String && v.isNull() ? QVariant(QString(QLatin1String(""))) : v);
    if (!query.exec())
        throw DatabaseError(error_text(query.lastError()));
    return query;
}

// A missing value becomes a typed null, stored as NULL; run replaces null texts only. The value is
// widened to 64 bits because numbers from 0x80000000 up don't fit a signed 32-bit integer.
QVariant optional_value(const std::optional<quint32>& value) {
    return value ? QVariant(static_cast<qint64>(*value)) : QVariant(QVariant::LongLong);
}

// The reverse of optional_value: NULL comes back as no value, which keeps it apart from a real 0.
std::optional<quint32> optional_serial(const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    return static_cast<quint32>(value.toLongLong());
}

// Goes through to_json, so the column holds the same image fields as the spool and the export, and
// records() can read it with record_from_json.
QString images_text(const QVector<ImageDigest>& images) {
    BoardRecord only_images;
    only_images.images = images;
    return QString::fromUtf8(
        QJsonDocument(to_json(only_images).value(QStringLiteral("images")).toArray())
            .toJson(QJsonDocument::Compact));
}

} // namespace

// A write transaction: BEGIN IMMEDIATE takes SQLite's write lock at once, so two writers never
// both read before either writes; on PostgreSQL the row locks of the statements do that. Rolled
// back unless committed.
class ProductionDatabase::Transaction {
public:
    // If BEGIN fails, the constructor throws and the destructor does not run, so no ROLLBACK is
    // sent for a transaction that never started.
    explicit Transaction(ProductionDatabase& db) : db_(db) {
        run(db_.db_, db_.postgresql_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    }
    // Calls exec directly instead of run: this may happen while an exception is already unwinding,
    // and a second one thrown from here would end the process. The outcome of the ROLLBACK is
    // ignored.
    ~Transaction() {
        if (!done_) {
            QSqlQuery rollback(db_.db_);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        run(db_.db_, QStringLiteral("COMMIT"));
        // Set only after COMMIT has succeeded; when it throws, the destructor still sends a
        // ROLLBACK.
        done_ = true;
    }

private:
    ProductionDatabase& db_;
    bool done_ = false;
};

ProductionDatabase::ProductionDatabase(const DatabaseUrl& url, const DatabaseWaits& waits)
    : connection_(connection_name()), postgresql_(url.kind == DatabaseUrl::Kind::postgresql) {
    const QString driver = postgresql_ ? POSTGRESQL_DRIVER : SQLITE_DRIVER;
    // Checked first so that the message can name the package to install.
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw DatabaseError(QStringLiteral("Qt's %1 driver is not installed (Debian package %2)")
                                .arg(driver, postgresql_ ? QStringLiteral("libqt5sql5-psql")
                                                         : QStringLiteral("libqt5sql5-sqlite")));
    db_ = QSqlDatabase::addDatabase(driver, connection_);
    if (postgresql_) {
        db_.setHostName(url.host);
        // Without a port nothing is set, and libpq uses its own default.
        if (url.port > 0)
            db_.setPort(url.port);
        db_.setUserName(url.user);
        db_.setDatabaseName(url.dbname);
        // No password here: libpq reads PGPASSWORD or the password file itself. The server
        // ends a statement that outlasts the bound (a lock another station holds); its notices
        // ("relation already exists") are for the server's log, not the station's terminal.
        db_.setConnectOptions(
            QStringLiteral("connect_timeout=%1;application_name=kelvo-flash;"
                           "options='-c statement_timeout=%2 -c client_min_messages=warning'")
                .arg(waits.connect_seconds)
                .arg(qint64{waits.statement_seconds} * 1000));
    } else {
        // A missing folder is a share that is not mounted or a mistyped path: a new empty
        // database there would restart the product's numbers. Only the default place is made.
        const QFileInfo file(url.path);
        // Compares absolute paths as text, so a link leading to the default file does not count as
        // the default place.
        const bool default_place =
            QFileInfo(parse_database_url(default_database_url()).path).absoluteFilePath() ==
            file.absoluteFilePath();
        // mkpath is reached only for the default place with its folder missing. Anywhere else a
        // missing folder throws at once, before SQLite could create a file.
        if (!QFileInfo(file.absolutePath()).isDir() &&
            (!default_place || !QDir().mkpath(file.absolutePath())))
            throw DatabaseError(
                QStringLiteral("%1: can't create the folder %2: a missing folder is a share not "
                               "mounted or a mistyped path, and only the default database's "
                               "folder is made")
                    .arg(url.text(), file.absolutePath()));
        db_.setDatabaseName(url.path);
        // How long SQLite retries while another process holds the lock, in milliseconds: 10 s
        // becomes 10000. Widening before the multiplication keeps a large number of seconds from
        // overflowing an int.
        db_.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(qint64{waits.statement_seconds} * 1000));
    }
    if (!db_.open()) {
        const QString text = error_text(db_.lastError());
        throw DatabaseError(QStringLiteral("%1: %2").arg(url.text(), text));
    }
    try {
        // Runs on each connect. Its errors don't say which database they concern, so the URL is
        // put in front.
        create_schema();
    } catch (const DatabaseError& e) {
        throw DatabaseError(
            QStringLiteral("%1: %2").arg(url.text(), QString::fromStdString(e.what())));
    }
}

// The order matters: db_ is replaced by an empty handle before removeDatabase, because Qt warns
// when a connection is removed while a handle to it still exists.
ProductionDatabase::~ProductionDatabase() {
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

// An empty version table counts as version 0, the state before the first step.
int ProductionDatabase::schema_version() {
    QSqlQuery q = run(db_, QStringLiteral("SELECT version FROM kelvo_schema"));
    return q.next() ? q.value(0).toInt() : 0;
}

// Brings the database to PRODUCTION_SCHEMA_VERSION and can be repeated at will: it does nothing
// when the version already matches. Tables and version number change in one transaction, so a
// failing step leaves both as they were.
void ProductionDatabase::create_schema() {
    // Two stations creating the version table at once may clash in PostgreSQL's catalogue; the
    // loser finds the table made on its next try.
    for (int tries = 1;; ++tries) {
        QSqlQuery create(db_);
        if (create.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS kelvo_schema (version INTEGER NOT NULL)")))
            break;
        // The first and second failures are tried again; the third is reported.
        if (tries == 3)
            throw DatabaseError(error_text(create.lastError()));
    }
    // The usual case ends here, without taking a write lock that other stations would have to wait
    // for.
    if (schema_version() == PRODUCTION_SCHEMA_VERSION)
        return;
    Transaction t(*this);
    // Lets one station migrate at a time: a second one waits here until the first commits, while
    // plain reads go on. SQLite needs no such line, as BEGIN IMMEDIATE already holds its write
    // lock.
    if (postgresql_)
        run(db_, QStringLiteral("LOCK TABLE kelvo_schema IN EXCLUSIVE MODE"));
    int version = 0;
    bool has_row = false;
    {
        // Read again under the lock, since another station may have migrated after the check
        // above; the loop below then finds nothing to do. The block ends the query, so no read is
        // still open when the tables are changed.
        QSqlQuery q = run(db_, QStringLiteral("SELECT version FROM kelvo_schema"));
        if (q.next()) {
            has_row = true;
            version = q.value(0).toInt();
        }
    }
    // A newer schema may hold rules this program does not know, so it is refused instead of being
    // written to.
    if (version > PRODUCTION_SCHEMA_VERSION)
        throw DatabaseError(QStringLiteral("the database has schema version %1, newer than this "
                                           "kelvo-flash knows (%2); update kelvo-flash")
                                .arg(version)
                                .arg(PRODUCTION_SCHEMA_VERSION));
    // With a target of 2, a database at version 1 runs only migrations()[1], and a new one runs
    // both steps in order.
    for (int step = version; step < PRODUCTION_SCHEMA_VERSION; ++step)
        for (const QString& statement : migrations()[step])
            run(db_, statement);
    // An UPDATE on an empty table changes no row and reports no error, so a new database needs the
    // INSERT to keep its version.
    if (has_row)
        run(db_, QStringLiteral("UPDATE kelvo_schema SET version = ?"),
            {PRODUCTION_SCHEMA_VERSION});
    else
        run(db_, QStringLiteral("INSERT INTO kelvo_schema (version) VALUES (?)"),
            {PRODUCTION_SCHEMA_VERSION});
    t.commit();
}

// Gives DatabaseConnection the socket it shuts down to end a statement that hangs. The descriptor
// still belongs to libpq, so a caller must not close it; -1 means there is none, as with SQLite.
int ProductionDatabase::socket_descriptor() {
    if (!postgresql_)
        return -1;
    const QVariant handle = db_.driver()->handle();
    // The cast below is valid only when the handle really holds a PGconn*, so its type name is
    // checked first.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return -1;
    // handle.data() points to the stored pointer, not to the connection itself, hence the extra
    // dereference.
    PGconn* connection = *static_cast<PGconn* const*>(handle.data());
    return connection ? PQsocket(connection) : -1;
}

// With first_serial the product is created if it is missing; without it the product must exist
// already. When two stations create the same product at once, one INSERT wins, and both then read
// the row that was kept.
void ProductionDatabase::ensure_product(const QString& product,
                                        std::optional<quint32> first_serial) {
    qint64 first = 0;
    {
        Transaction t(*this);
        if (first_serial)
            run(db_,
                QStringLiteral("INSERT INTO products (name, first_serial, next_serial, created) "
                               "VALUES (?, ?, ?, ?) ON CONFLICT (name) DO NOTHING"),
                {product, static_cast<qint64>(*first_serial), static_cast<qint64>(*first_serial),
                 record_time_now()});
        {
            QSqlQuery q = run(
                db_, QStringLiteral("SELECT first_serial FROM products WHERE name = ?"), {product});
            // Without first_serial this means an unknown product, and the message tells how to
            // start one.
            if (!q.next())
                throw DatabaseError(
                    first_serial
                        ? QStringLiteral("product '%1' could not be created").arg(product)
                        : QStringLiteral("product '%1' is not in the database; a new product "
                                         "starts with --serial-start N")
                              .arg(product));
            first = q.value(0).toLongLong();
        }
        t.commit();
    }
    // Only a product that existed before can fail here. One started at 1000 refuses --serial-start
    // 2000 but accepts 1000 again, however many numbers it has given out, since next_serial is not
    // compared.
    if (first_serial && first != static_cast<qint64>(*first_serial))
        throw DatabaseError(QStringLiteral("product '%1' started at serial number %2; "
                                           "--serial-start %3 does not match it")
                                .arg(product)
                                .arg(first)
                                .arg(*first_serial));
}

// Unlike ensure_product, this treats an existing product as an error even when the first number is
// the same.
void ProductionDatabase::add_product(const QString& product, quint32 first_serial) {
    Transaction t(*this);
    QSqlQuery q = run(db_,
                      QStringLiteral("INSERT INTO products (name, first_serial, next_serial, "
                                     "created) VALUES (?, ?, ?, ?) ON CONFLICT (name) DO NOTHING"),
                      {product, static_cast<qint64>(first_serial),
                       static_cast<qint64>(first_serial), record_time_now()});
    // ON CONFLICT DO NOTHING reports no error for a name already taken; zero affected rows is the
    // only sign of it. The existing row is then read for the message, and the throw rolls the
    // transaction back.
    if (q.numRowsAffected() != 1) {
        QSqlQuery existing = run(
            db_, QStringLiteral("SELECT first_serial, next_serial FROM products WHERE name = ?"),
            {product});
        if (!existing.next())
            throw DatabaseError(QStringLiteral("product '%1' could not be created").arg(product));
        throw DatabaseError(QStringLiteral("product '%1' exists already (started at serial "
                                           "number %2, next %3); a product is created once")
                                .arg(product)
                                .arg(existing.value(0).toLongLong())
                                .arg(existing.value(1).toLongLong()));
    }
    t.commit();
}

QVector<ProductEntry> ProductionDatabase::products() {
    QVector<ProductEntry> out;
    QSqlQuery q = run(db_, QStringLiteral("SELECT name, first_serial, next_serial, created FROM "
                                          "products ORDER BY name"));
    while (q.next()) {
        ProductEntry e;
        e.name = q.value(0).toString();
        e.first_serial = static_cast<quint32>(q.value(1).toLongLong());
        // Stays 64 bits wide: after the last number it is 4294967296, which a quint32 would turn
        // into 0.
        e.next_serial = q.value(2).toLongLong();
        e.created = q.value(3).toString();
        out.append(e);
    }
    return out;
}

// Advances the product's counter and enters the number in serials as one transaction. Either both
// are kept or neither is, so a failed INSERT does not use up a number.
quint32 ProductionDatabase::allocate_serial(const QString& product, const QString& station,
                                            const QString& port, const QString& chip_serial,
                                            const QString& owner) {
    Transaction t(*this);
    qint64 serial = -1;
    {
        // One statement both reads and advances the counter, so two stations can't get the same
        // number. RETURNING sees the new value, hence the minus 1: a next_serial of 1000 becomes
        // 1001 and 1000 is returned. The bound still lets 4294967295 out; after that no row
        // matches.
        QSqlQuery q = run(db_,
                          QStringLiteral("UPDATE products SET next_serial = next_serial + 1 "
                                         "WHERE name = ? AND next_serial <= ? "
                                         "RETURNING next_serial - 1"),
                          {product, LAST_SERIAL});
        if (q.next())
            serial = q.value(0).toLongLong();
    }
    // No row was updated, either because the numbers are used up or because the product does not
    // exist; the extra query tells which.
    if (serial < 0) {
        QSqlQuery known =
            run(db_, QStringLiteral("SELECT name FROM products WHERE name = ?"), {product});
        throw DatabaseError(
            known.next() ? QStringLiteral("product '%1' has given out every "
                                          "serial number up to %2")
                               .arg(product)
                               .arg(LAST_SERIAL)
                         : QStringLiteral("product '%1' is not in the database").arg(product));
    }
    // The primary key on product and serial would reject a number entered before, and the rollback
    // would then undo the counter's step too.
    run(db_,
        QStringLiteral("INSERT INTO serials (product, serial, state, station, port, chip_serial, "
                       "allocated, owner) VALUES (?, ?, 'allocated', ?, ?, ?, ?, ?)"),
        {product, serial, station, port, chip_serial, record_time_now(), owner});
    t.commit();
    return static_cast<quint32>(serial);
}

// Stores the record and settles its serial number in one transaction, so neither is kept without
// the other. Returns false when the record_id was stored before; such a repeat, as from the spool,
// changes nothing.
bool ProductionDatabase::store_record(const BoardRecord& r) {
    Transaction t(*this);
    bool inserted = false;
    {
        QSqlQuery q =
            run(db_,
                QStringLiteral("INSERT INTO board_records (%1) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                               "ON CONFLICT (record_id) DO NOTHING")
                    .arg(RECORD_COLUMNS),
                {r.record_id,
                 r.recorded_at,
                 r.station,
                 r.port,
                 r.command,
                 r.chip_serial,
                 r.bootloader_version,
                 r.product,
                 optional_value(r.stamped_serial),
                 optional_value(r.stamp_address),
                 images_text(r.images),
                 r.result(),
                 r.exit_code,
                 r.error,
                 r.bytes_written,
                 r.seconds,
                 r.attempt,
                 r.last_attempt ? 1 : 0,
                 r.failed_step,
                 r.operator_name,
                 r.work_order});
        // A record_id already present affects no row and raises no error.
        inserted = q.numRowsAffected() == 1;
    }
    // A verified stamp is in the board whatever a later step did.
    const bool stamp_kept = r.ok || r.failed_step == QLatin1String("reboot");
    // Only the deciding attempt settles the number. If the first try fails and is retried, the
    // number stays 'allocated'; if the second succeeds, it becomes 'used'. A failed last attempt
    // makes it 'void', unless only the reboot failed. The condition on 'allocated' leaves a number
    // that was settled earlier alone.
    if (inserted && r.last_attempt && r.stamped_serial && !r.product.isEmpty())
        run(db_,
            QStringLiteral("UPDATE serials SET state = ? "
                           "WHERE product = ? AND serial = ? AND state = 'allocated'"),
            {stamp_kept ? QStringLiteral("used") : QStringLiteral("void"), r.product,
             static_cast<qint64>(*r.stamped_serial)});
    t.commit();
    return inserted;
}

// An empty filter field sets no condition, so an empty filter lists every record. "WHERE 1 = 1"
// lets each condition start with AND, whichever of them comes first.
QVector<BoardRecord> ProductionDatabase::records(const RecordFilter& filter) {
    // Fixed fragments only; the values are bound.
    QString sql = QStringLiteral("SELECT %1 FROM board_records WHERE 1 = 1").arg(RECORD_COLUMNS);
    QVariantList values;
    // This compares texts, not times. It works because recorded_at is UTC in a fixed ISO 8601
    // layout, which sorts as text in order of time; since must follow the same layout.
    if (!filter.since.isEmpty()) {
        sql += QStringLiteral(" AND recorded_at >= ?");
        values << filter.since;
    }
    if (!filter.product.isEmpty()) {
        sql += QStringLiteral(" AND product = ?");
        values << filter.product;
    }
    if (!filter.station.isEmpty()) {
        sql += QStringLiteral(" AND station = ?");
        values << filter.station;
    }
    if (!filter.operator_name.isEmpty()) {
        sql += QStringLiteral(" AND operator = ?");
        values << filter.operator_name;
    }
    if (!filter.work_order.isEmpty()) {
        sql += QStringLiteral(" AND work_order = ?");
        values << filter.work_order;
    }
    // Attempts of one board may share a millisecond: they list in the order they were made.
    sql += QStringLiteral(" ORDER BY recorded_at, attempt, record_id");
    QSqlQuery q = run(db_, sql, values);
    QVector<BoardRecord> list;
    while (q.next()) {
        BoardRecord r;
        // Counts through the columns in the order of RECORD_COLUMNS; a read added, dropped or
        // moved shifts the ones after it.
        int c = 0;
        r.record_id = q.value(c++).toString();
        r.recorded_at = q.value(c++).toString();
        r.station = q.value(c++).toString();
        r.port = q.value(c++).toString();
        r.command = q.value(c++).toString();
        r.chip_serial = q.value(c++).toString();
        r.bootloader_version = q.value(c++).toString();
        r.product = q.value(c++).toString();
        r.stamped_serial = optional_serial(q.value(c++));
        r.stamp_address = optional_serial(q.value(c++));
        const QJsonArray images = QJsonDocument::fromJson(q.value(c++).toString().toUtf8()).array();
        {
            // The images come back through the record's own JSON reader.
            QJsonObject o = to_json(r);
            // record_from_json refuses an object with a missing field, so the images are put into
            // a complete one made from r. Fields of r not read yet hold their defaults there,
            // which does no harm, as only the images are taken out.
            o.insert(QStringLiteral("images"), images);
            // Images that can't be read leave the list empty; the record itself is still returned.
            if (const std::optional<BoardRecord> p = record_from_json(o))
                r.images = p->images;
        }
        // Matches the texts the table's CHECK allows: "OK" is true and "failed" is false.
        r.ok = q.value(c++).toString() == QLatin1String("OK");
        r.exit_code = q.value(c++).toInt();
        r.error = q.value(c++).toString();
        r.bytes_written = q.value(c++).toLongLong();
        r.seconds = q.value(c++).toDouble();
        r.attempt = q.value(c++).toInt();
        r.last_attempt = q.value(c++).toInt() != 0;
        r.failed_step = q.value(c++).toString();
        r.operator_name = q.value(c++).toString();
        r.work_order = q.value(c++).toString();
        list << r;
    }
    return list;
}

// A null string means the number was never allocated for this product.
QString ProductionDatabase::serial_state(const QString& product, quint32 serial) {
    QSqlQuery q =
        run(db_, QStringLiteral("SELECT state FROM serials WHERE product = ? AND serial = ?"),
            {product, static_cast<qint64>(serial)});
    return q.next() ? q.value(0).toString() : QString();
}

namespace {

// serial_from reads these by position, so the two must change together.
const QString SERIAL_COLUMNS =
    QStringLiteral("product, serial, state, station, port, chip_serial, allocated, owner");

// The query must already stand on a row, so next() has to have returned true.
SerialEntry serial_from(const QSqlQuery& q) {
    SerialEntry e;
    e.product = q.value(0).toString();
    // The cast loses nothing, as allocate_serial gives out no number above LAST_SERIAL.
    e.serial = static_cast<quint32>(q.value(1).toLongLong());
    e.state = q.value(2).toString();
    e.station = q.value(3).toString();
    e.port = q.value(4).toString();
    e.chip_serial = q.value(5).toString();
    e.allocated = q.value(6).toString();
    e.owner = q.value(7).toString();
    return e;
}

} // namespace

// Finds the number a chip already carries for this product. Numbers still 'allocated' or made
// 'void' don't count. If there are several, the latest allocated wins, and the higher serial
// decides between equal times.
std::optional<quint32> ProductionDatabase::used_serial_of_chip(const QString& product,
                                                               const QString& chip_serial) {
    // An empty chip serial means it was not read; searching for it would match other boards whose
    // serial was not read either.
    if (chip_serial.isEmpty())
        return std::nullopt;
    QSqlQuery q = run(db_,
                      QStringLiteral("SELECT serial FROM serials WHERE product = ? AND "
                                     "chip_serial = ? AND state = 'used' "
                                     "ORDER BY allocated DESC, serial DESC"),
                      {product, chip_serial});
    if (!q.next())
        return std::nullopt;
    return static_cast<quint32>(q.value(0).toLongLong());
}

// Returns the whole row where serial_state gives only the state; nothing when the number was never
// allocated.
std::optional<SerialEntry> ProductionDatabase::serial_entry(const QString& product,
                                                            quint32 serial) {
    QSqlQuery q = run(db_,
                      QStringLiteral("SELECT %1 FROM serials WHERE product = ? AND serial = ?")
                          .arg(SERIAL_COLUMNS),
                      {product, static_cast<qint64>(serial)});
    if (!q.next())
        return std::nullopt;
    return serial_from(q);
}

// Sets the state without a board record. 'used' is final: 'allocated' or 'void' can become 'used',
// but a used number never changes. Returns true only when the row changed, so settling 'void' as
// 'void' gives false, as does an unknown number. It is a single statement, so it needs no
// Transaction.
bool ProductionDatabase::settle_serial(const QString& product, quint32 serial,
                                       const QString& state) {
    QSqlQuery q = run(db_,
                      QStringLiteral("UPDATE serials SET state = ? WHERE product = ? AND "
                                     "serial = ? AND state IN ('allocated', 'void') AND "
                                     "state <> ?"),
                      {state, product, static_cast<qint64>(serial), state});
    return q.numRowsAffected() == 1;
}

QVector<SerialEntry> ProductionDatabase::serials(const SerialFilter& filter) {
    QString sql = QStringLiteral("SELECT %1 FROM serials WHERE 1 = 1").arg(SERIAL_COLUMNS);
    QVariantList values;
    // The column name goes into the SQL text itself, so it must be a literal like those below; the
    // value is bound. Each call adds its placeholder and its value together, which keeps the two
    // in step.
    const auto select = [&](const char* column, const QString& value) {
        if (value.isEmpty())
            return;
        sql += QStringLiteral(" AND %1 = ?").arg(QLatin1String(column));
        values << value;
    };
    select("product", filter.product);
    select("station", filter.station);
    select("chip_serial", filter.chip_serial);
    select("state", filter.state);
    sql += QStringLiteral(" ORDER BY product, serial");
    // With no filter set, values is empty and run executes the text without preparing it.
    QSqlQuery q = run(db_, sql, values);
    QVector<SerialEntry> list;
    while (q.next())
        list << serial_from(q);
    return list;
}
