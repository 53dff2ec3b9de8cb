// The production database on SQLite: the schema and its version, serial numbers handed out once and
// in order, also by several connections at once, void serials, and records kept whole.

#include "production/production_database.h"
#include "production/production_session.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Gives each test a database file of its own in a temporary folder. SetUp() only builds the URL
// and opens nothing, so a test can first put an older or newer schema into the file with raw() and
// then see what ProductionDatabase makes of it.
class ProductionDb : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        url =
            parse_database_url(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db")));
    }

    // A plain connection of the test's own, to look at the file without the code under test.
    template <typename F> void raw(F&& f) {
        {
            // The inner block destroys `db` before removeDatabase(), as Qt wants no connection
            // object left when the name is removed. The name "raw" is then free for the next call,
            // so calls may follow each other but not nest.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(url.path);
            ASSERT_TRUE(db.open());
            f(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    }
    // Returns the first column of the first row as text, which is why numbers are compared with
    // strings such as "2". No row gives an empty string.
    static QString scalar(QSqlDatabase& db, const QString& sql) {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        return q.next() ? q.value(0).toString() : QString();
    }

    // Builds a complete record in which `ok` sets the result, the exit code (0 or 7) and the error
    // text together. Each call makes a new record id, so two calls with the same arguments are two
    // records; a test of duplicates has to store the same object twice.
    static BoardRecord record(const QString& product, std::optional<quint32> serial, bool ok,
                              bool last = true) {
        BoardRecord r;
        r.record_id = new_record_id();
        r.recorded_at = record_time_now();
        r.station = QStringLiteral("station-1");
        r.port = QStringLiteral("/dev/ttyUSB0");
        r.command = QStringLiteral("write");
        r.chip_serial = QStringLiteral("KX3310SIM001");
        r.bootloader_version = QStringLiteral("0x00010000");
        r.product = product;
        r.stamped_serial = serial;
        r.stamp_address = 0x0803FF00;
        // The size and bytes_written are both 5, the length of "hello", whose hash the image
        // carries.
        r.images = {
            {QStringLiteral("app.bin"), 0x08000000, 5, sha256_hex(QByteArrayLiteral("hello"))}};
        r.ok = ok;
        r.exit_code = ok ? 0 : 7;
        r.error = ok ? QString() : QStringLiteral("Flash error");
        r.bytes_written = 5;
        r.seconds = 1.25;
        r.attempt = 1;
        r.last_attempt = last;
        return r;
    }

    QTemporaryDir dir;
    DatabaseUrl url;
};

TEST_F(ProductionDb, FirstUseCreatesTheSchemaWithItsVersion) {
    { ProductionDatabase db(url); }
    raw([](QSqlDatabase& db) {
        // The number is written out instead of taken from PRODUCTION_SCHEMA_VERSION, so a new
        // schema version makes this test fail until it is updated.
        EXPECT_EQ(scalar(db, QStringLiteral("SELECT version FROM kelvo_schema")),
                  QStringLiteral("2"));
        // Exactly one row, or reading the version would be ambiguous.
        EXPECT_EQ(scalar(db, QStringLiteral("SELECT count(*) FROM kelvo_schema")),
                  QStringLiteral("1"));
        for (const char* table : {"products", "serials", "board_records"})
            EXPECT_EQ(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                "type = 'table' AND name = '%1'")
                                     .arg(QLatin1String(table))),
                      QStringLiteral("1"))
                << table;
    });
    // A second opening finds it made and keeps what is in it.
    {
        ProductionDatabase db(url);
        db.ensure_product(QStringLiteral("P"), 7);
        // The start itself is the first number handed out: 7 here, then 8 after reopening. The
        // second connection does not call ensure_product() again, so the product and its next
        // number must come from the file.
        EXPECT_EQ(db.allocate_serial(QStringLiteral("P"), {}, {}, {}), 7u);
    }
    ProductionDatabase db(url);
    EXPECT_EQ(db.schema_version(), PRODUCTION_SCHEMA_VERSION);
    EXPECT_EQ(db.allocate_serial(QStringLiteral("P"), {}, {}, {}), 8u);
}

TEST_F(ProductionDb, ADatabaseOfALaterVersionIsRefusedUntouched) {
    raw([](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Only the version table is made, so any other table found later would have been created
        // by the refused opening.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE kelvo_schema (version INTEGER NOT NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO kelvo_schema VALUES (99)")));
    });
    try {
        // The version is checked in the constructor, so no object exists after a refusal.
        ProductionDatabase db(url);
        ADD_FAILURE() << "opened";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99, newer than this kelvo-flash"),
                  std::string::npos)
            << e.what();
    }
    raw([](QSqlDatabase& db) {
        // The version is still 99 and there is no products table: the refusal came before anything
        // was written.
        EXPECT_EQ(scalar(db, QStringLiteral("SELECT version FROM kelvo_schema")),
                  QStringLiteral("99"));
        EXPECT_EQ(scalar(db, QStringLiteral(
                                 "SELECT count(*) FROM sqlite_master WHERE name = 'products'")),
                  QStringLiteral("0"));
    });
}

TEST_F(ProductionDb, ProductsStartWhereAskedAndKeepTheirStart) {
    ProductionDatabase db(url);
    // Only a start creates a product: a mistyped name must not begin a series of its own.
    EXPECT_THROW(db.ensure_product(QStringLiteral("A"), std::nullopt), DatabaseError);
    // Allocating does not create a product either, so the name is still unknown after both calls.
    EXPECT_THROW(db.allocate_serial(QStringLiteral("A"), {}, {}, {}), DatabaseError);
    db.ensure_product(QStringLiteral("A"), FIRST_SERIAL_DEFAULT);
    // Without a start the call only checks that the product exists, which it now does.
    db.ensure_product(QStringLiteral("A"), std::nullopt);
    db.ensure_product(QStringLiteral("B"), 1000);
    db.ensure_product(QStringLiteral("B"), 1000); // the same start again is fine
    db.ensure_product(QStringLiteral("B"), std::nullopt);
    // The calls for A and B are mixed on purpose: each product counts on its own, so B's 1000 and
    // 1001 leave A's next number alone.
    EXPECT_EQ(db.allocate_serial(QStringLiteral("A"), {}, {}, {}), FIRST_SERIAL_DEFAULT);
    EXPECT_EQ(db.allocate_serial(QStringLiteral("B"), {}, {}, {}), 1000u);
    EXPECT_EQ(db.allocate_serial(QStringLiteral("B"), {}, {}, {}), 1001u);
    EXPECT_EQ(db.allocate_serial(QStringLiteral("A"), {}, {}, {}), FIRST_SERIAL_DEFAULT + 1);
    // B began at 1000; another start is an error and does not move the series.
    EXPECT_THROW(db.ensure_product(QStringLiteral("B"), 5000), DatabaseError);
    EXPECT_THROW(db.allocate_serial(QStringLiteral("nobody"), {}, {}, {}), DatabaseError);
    // The last serial a 32-bit word holds is handed out, and then no more.
    db.ensure_product(QStringLiteral("END"), 0xFFFFFFFFu);
    // 0xFFFFFFFF is the largest quint32. The next call has to throw, since a counter that wrapped
    // round would start again at 0.
    EXPECT_EQ(db.allocate_serial(QStringLiteral("END"), {}, {}, {}), 0xFFFFFFFFu);
    EXPECT_THROW(db.allocate_serial(QStringLiteral("END"), {}, {}, {}), DatabaseError);
}

// Several connections allocating at once, as the boards of a gang and the processes of a station
// do: every number once, together one run without gaps.
TEST_F(ProductionDb, SerialsFromManyConnectionsAtOnceAreUniqueAndWithoutGaps) {
    { ProductionDatabase(url).ensure_product(QStringLiteral("G"), 500); }
    // 4 threads with 8 numbers each take 32 in all, 500 to 531. The count of "32" further down is
    // written out and has to change with these two.
    constexpr int THREADS = 4;
    constexpr int EACH = 8;
    std::mutex mutex;
    std::vector<quint32> serials;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // An exception that left a thread would end the whole test program, so its text is
            // collected and checked after the join.
            try {
                // Each thread opens its own connection, as a QSqlDatabase connection may only be
                // used in the thread that created it.
                ProductionDatabase db(url);
                for (int i = 0; i < EACH; ++i) {
                    const quint32 s = db.allocate_serial(QStringLiteral("G"), QStringLiteral("st"),
                                                         QStringLiteral("port%1").arg(t), {});
                    // Locked only after the number is there: the mutex guards the vector and must
                    // not put the allocations in line, which would hide the races this test looks
                    // for.
                    std::lock_guard<std::mutex> lock(mutex);
                    serials.push_back(s);
                }
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(mutex);
                errors.push_back(e.what());
            }
        });
    for (auto& t : threads)
        t.join();
    // Checked before the numbers, so that a database error is shown as itself and not as a wrong
    // count. errors.front() is evaluated only when the check fails, so an empty vector does no
    // harm.
    ASSERT_TRUE(errors.empty()) << errors.front();
    std::sort(serials.begin(), serials.end());
    ASSERT_EQ(serials.size(), static_cast<size_t>(THREADS * EACH));
    // After sorting, position i must hold 500 + i. A duplicate or a gap would shift the numbers
    // and fail here.
    for (size_t i = 0; i < serials.size(); ++i)
        EXPECT_EQ(serials[i], 500u + i);
    raw([](QSqlDatabase& db) {
        EXPECT_EQ(
            scalar(db, QStringLiteral("SELECT count(*) FROM serials WHERE state = 'allocated'")),
            QStringLiteral("32"));
    });
}

// A board's last attempt settles its serial: used or void. A void serial is never handed out
// again; an attempt that was retried leaves the serial with its board.
TEST_F(ProductionDb, TheLastAttemptSettlesTheSerial) {
    ProductionDatabase db(url);
    db.ensure_product(QStringLiteral("P"), 1);
    // The product starts at 1, so good is 1, bad is 2 and retried is 3.
    const quint32 good = db.allocate_serial(QStringLiteral("P"), {}, {}, {});
    const quint32 bad = db.allocate_serial(QStringLiteral("P"), {}, {}, {});
    const quint32 retried = db.allocate_serial(QStringLiteral("P"), {}, {}, {});
    db.store_record(record(QStringLiteral("P"), good, true));
    db.store_record(record(QStringLiteral("P"), bad, false));
    // The attempt failed but is not the last one, so the number stays allocated, where the same
    // failure as a last attempt makes it void.
    db.store_record(record(QStringLiteral("P"), retried, false, /*last=*/false));
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), good), QStringLiteral("used"));
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), bad), QStringLiteral("void"));
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), retried), QStringLiteral("allocated"));
    // 4 follows from the three numbers handed out before; the void 2 is not filled in again.
    EXPECT_EQ(db.allocate_serial(QStringLiteral("P"), {}, {}, {}), 4u);
    // A later record can't bring a void serial back.
    db.store_record(record(QStringLiteral("P"), bad, true));
    // The record just stored is a new one with an id of its own, so it is not turned away as a
    // duplicate; it is the void state that holds.
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), bad), QStringLiteral("void"));
}

TEST_F(ProductionDb, RecordsComeBackWholeOnceEachAndFiltered) {
    ProductionDatabase db(url);
    BoardRecord a = record(QStringLiteral("P"), 1, true);
    // Fixed times one day apart replace the current time, so the order of the results and the
    // `since` cases below do not depend on when the test runs.
    a.recorded_at = QStringLiteral("2026-01-01T10:00:00.000Z");
    // Quotes and SQL in the text must come back unchanged, which shows that values are not pasted
    // into the statement.
    a.error = QStringLiteral("it's \"quoted\"; DROP TABLE board_records; --");
    // The counterpart of `a`: no product, no serial, no stamp address and an empty bootloader
    // version, but two images. Absent values must come back as absent.
    BoardRecord b = record(QString(), std::nullopt, false);
    b.recorded_at = QStringLiteral("2026-01-02T10:00:00.000Z");
    b.station = QStringLiteral("station-2");
    b.stamp_address.reset();
    b.bootloader_version.clear();
    b.images.append(
        {QStringLiteral("fw.hex (run 2 of 2)"), 0x08020000, 777, QString(64, QLatin1Char('a'))});
    EXPECT_TRUE(db.store_record(a));
    EXPECT_TRUE(db.store_record(b));
    EXPECT_FALSE(db.store_record(a)); // the same record twice is kept once

    const QVector<BoardRecord> all = db.records({});
    ASSERT_EQ(all.size(), 2);
    // Comparing the JSON covers every field that to_json() writes, with the images and the
    // optional values among them.
    EXPECT_EQ(to_json(all[0]), to_json(a));
    EXPECT_EQ(to_json(all[1]), to_json(b));

    // The first three filter fields are since, product and station, and an empty one does not
    // filter. A `since` of January 2 at midnight keeps only `b`, recorded at 10:00 that day; one
    // of January 3 keeps neither. The last case sets all three, and only `a` meets them.
    const struct {
        RecordFilter filter;
        int count;
    } cases[] = {
        {{QStringLiteral("2026-01-02T00:00:00.000Z"), {}, {}, {}, {}}, 1},
        {{QStringLiteral("2026-01-03T00:00:00.000Z"), {}, {}, {}, {}}, 0},
        {{{}, QStringLiteral("P"), {}, {}, {}}, 1},
        {{{}, QStringLiteral("Q"), {}, {}, {}}, 0},
        {{{}, {}, QStringLiteral("station-2"), {}, {}}, 1},
        {{QStringLiteral("2026-01-01T00:00:00.000Z"),
          QStringLiteral("P"),
          QStringLiteral("station-1"),
          {},
          {}},
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db.records(c.filter).size(), c.count)
            << c.filter.since.toStdString() << " " << c.filter.product.toStdString() << " "
            << c.filter.station.toStdString();
}

// The session as a run uses it: prepare creates the product; a board keeps its serial however
// often it asks; records reach the database.
TEST_F(ProductionDb, ABoardKeepsItsSerialAcrossAttempts) {
    ProductionSettings s;
    s.database = url;
    s.station = QStringLiteral("st");
    s.product = QStringLiteral("P");
    s.stamp_address = 0x08001000;
    s.serial_start = 42;
    // A spool in the temporary folder keeps the test out of the user's own data folder.
    s.spool_path = dir.filePath(QStringLiteral("spool.jsonl"));
    ProductionSession session(s);
    // Comes before the boards ask for numbers, because allocating for a product that does not
    // exist throws.
    session.prepare();
    auto one = session.board(QStringLiteral("A"));
    auto two = session.board(QStringLiteral("B"));
    // Board A takes 42 and board B takes 43. When A asks again for the same chip it gets 42 back
    // and not 44.
    EXPECT_EQ(one->stamp_serial(QStringLiteral("chip-a")), 42u);
    EXPECT_EQ(two->stamp_serial(QStringLiteral("chip-b")), 43u);
    EXPECT_EQ(one->stamp_serial(QStringLiteral("chip-a")), 42u);
    // The return value tells where the record went; here the database could be reached.
    EXPECT_EQ(one->record(record(QStringLiteral("P"), 42, true)), RecordPlace::database);
    // A second connection is opened while the session still lives, so the checks read what is
    // really in the file.
    ProductionDatabase db(url);
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), 42), QStringLiteral("used"));
    EXPECT_EQ(db.records({}).size(), 1);
}

// A schema one version newer than this kelvo-flash knows is refused as a far newer one is.
TEST_F(ProductionDb, ASchemaOneVersionNewerIsRefused) {
    raw([](QSqlDatabase& db) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE kelvo_schema (version INTEGER NOT NULL)")));
        // Counted from the constant, so this stays one version ahead when the schema moves on.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO kelvo_schema VALUES (%1)")
                               .arg(PRODUCTION_SCHEMA_VERSION + 1)));
    });
    EXPECT_THROW(ProductionDatabase db(url), DatabaseError);
    // The stored version is unchanged after the refusal.
    raw([](QSqlDatabase& db) {
        EXPECT_EQ(scalar(db, QStringLiteral("SELECT version FROM kelvo_schema")),
                  QString::number(PRODUCTION_SCHEMA_VERSION + 1));
    });
}

// A database of the first schema (as the first kelvo-flash made it) is migrated and keeps its
// products, numbers and records.
TEST_F(ProductionDb, AVersionOneDatabaseIsMigratedWithWhatItHolds) {
    raw([](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Builds a version 1 database by hand, one statement per exec(). The text describes that
        // old schema and must stay as it is when the current one changes. The order matters: the
        // tables come before their rows, and the product before the serials that refer to it.
        for (const char* sql :
             {"CREATE TABLE kelvo_schema (version INTEGER NOT NULL)",
              "INSERT INTO kelvo_schema VALUES (1)",
              "CREATE TABLE products (name TEXT PRIMARY KEY, first_serial BIGINT NOT NULL,"
              " next_serial BIGINT NOT NULL, created TEXT NOT NULL)",
              "CREATE TABLE serials (product TEXT NOT NULL REFERENCES products (name),"
              " serial BIGINT NOT NULL, state TEXT NOT NULL CHECK (state IN ('allocated', 'used',"
              " 'void')), station TEXT NOT NULL, port TEXT NOT NULL, chip_serial TEXT NOT NULL,"
              " allocated TEXT NOT NULL, PRIMARY KEY (product, serial))",
              "CREATE TABLE board_records (record_id TEXT PRIMARY KEY, recorded_at TEXT NOT NULL,"
              " station TEXT NOT NULL, port TEXT NOT NULL, command TEXT NOT NULL, chip_serial TEXT"
              " NOT NULL, bootloader_version TEXT NOT NULL, product TEXT NOT NULL, stamped_serial"
              " BIGINT, stamp_address BIGINT, images TEXT NOT NULL, result TEXT NOT NULL CHECK"
              " (result IN ('OK', 'failed')), exit_code INTEGER NOT NULL, error TEXT NOT NULL,"
              " bytes_written BIGINT NOT NULL, seconds DOUBLE PRECISION NOT NULL, attempt INTEGER"
              " NOT NULL, last_attempt INTEGER NOT NULL)",
              "CREATE INDEX board_records_by_time ON board_records (recorded_at)",
              "INSERT INTO products VALUES ('P', 10, 12, '2026-01-01T00:00:00.000Z')",
              "INSERT INTO serials VALUES ('P', 10, 'used', 's', 'p', 'chip-a', "
              "'2026-01-01T00:00:00.000Z')",
              "INSERT INTO serials VALUES ('P', 11, 'void', 's', 'p', 'chip-b', "
              "'2026-01-01T00:00:00.000Z')",
              "INSERT INTO board_records VALUES ('r1', '2026-01-01T00:00:00.000Z', 's', 'p', "
              "'write', 'chip-a', '0x00010000', 'P', 10, 134479872, '[]', 'OK', 0, '', 4, 1.5, 1, "
              "1)"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
    });
    // The migration runs in the constructor; the checks below see only its result.
    ProductionDatabase db(url);
    EXPECT_EQ(db.schema_version(), 2);
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), 10), QStringLiteral("used"));
    // Serial 10 is used and belongs to chip-a, so it is found by its chip in the migrated data.
    EXPECT_EQ(db.used_serial_of_chip(QStringLiteral("P"), QStringLiteral("chip-a")), 10u);
    ASSERT_EQ(db.records({}).size(), 1);
    EXPECT_EQ(db.records({})[0].stamped_serial, 10u);
    // The product row was stored with 12 as its next number, after 10 and 11. Getting 12 shows
    // that the migration kept the counter and did not go back to the first serial.
    EXPECT_EQ(db.allocate_serial(QStringLiteral("P"), {}, {}, {}), 12u);
}

} // namespace
