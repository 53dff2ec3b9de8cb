// kelvo-flash on a production line, against simulated chips and an SQLite database: serial
// numbers stamped into the boards of a gang, a record of every attempt, retries of a failed link,
// runs refused before any board is touched, and a database gone mid-run costing no record.

#include "production_fixture.h"

#include "cli/exit_codes.h"
#include "production/database_url.h"
#include "production/record_spool.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QtEndian>

using namespace bootloader;

namespace {

constexpr quint32 STAMP = 0x0803FFF0;
// The stamp address less the start of the flash, 0x0803FFF0 - 0x08000000, as an index into what
// chip->flash() returns.
constexpr int STAMP_OFFSET = 0x3FFF0;

// Reads four bytes as a little-endian number: 65 00 00 00 gives 0x65, which is 101. The caller has
// to leave at least four bytes from offset to the end of the array.
quint32 word_at(const QByteArray& flash, int offset) {
    const auto b = [&](int i) {
        // The step through quint8 matters where char is signed: a byte of 0xFF would otherwise
        // widen to 0xFFFFFFFF and set the bits of the bytes above it.
        return static_cast<quint32>(static_cast<quint8>(flash[offset + i]));
    };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Most tests build a command line with stamp_args(), run it on boards made by board(), and then
// compare up to three views of the result: the number in the chip's flash, the attempts that
// records() lists, and the state of the number in the database as serial_states() reads it.
class Production : public ProductionFixture {
protected:
    Production() : ProductionFixture(5) {}

    // The stamped write that the tests start from. They change it by position: an option's value
    // is the entry right after the option, and the image stays at index 1, so a second image can
    // be inserted at index 2. Numbers for KX-LINE begin at 100, which the expected serials below
    // rest on.
    QStringList stamp_args(const QStringList& ports) const {
        QStringList a = {QStringLiteral("write"),          app,
                         QStringLiteral("--db"),           db,
                         QStringLiteral("--stamp"),        QStringLiteral("0x0803FFF0"),
                         QStringLiteral("--product"),      QStringLiteral("KX-LINE"),
                         QStringLiteral("--serial-start"), QStringLiteral("100"),
                         QStringLiteral("--station"),      QStringLiteral("st-1"),
                         QStringLiteral("--json")};
        for (const QString& p : ports)
            a << QStringLiteral("--port") << p;
        return a;
    }

    // A board of its own: every chip has its own serial number, as on a real line.
    std::shared_ptr<SimulatedChip> board(const QString& port) {
        SimulatedChipConfig config;
        // The chip's serial is made from the port name, SIM-A giving KX3310-SIM-A, so a test can
        // work out which chip a record has to name.
        config.serial_number = chip_serial_of(port).toLatin1();
        return add_chip(port, config);
    }
    static QString chip_serial_of(const QString& port) { return QStringLiteral("KX3310-") + port; }

    // The records as `kelvo-flash records --json` gives them.
    QVector<QJsonObject> records() {
        // This goes through the program and not the table, so the listing is tested along with
        // what was stored. EXPECT is used because the method returns a value: after a failure the
        // caller gets whatever events there were.
        const CliRun r =
            run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
        EXPECT_EQ(r.code, 0) << r;
        return r.events(QStringLiteral("record"));
    }

    // The serial table read with a connection of the test's own.
    QMap<qint64, QString> serial_states() {
        // Keyed by the number alone, which is enough while a test has one product; the map also
        // puts the numbers in ascending order, whatever order the query gives.
        QMap<qint64, QString> states;
        {
            // The connection has a name of its own, so it doesn't replace another one. The query
            // and the database handle have to be gone before removeDatabase, which is what the
            // inner scope is for; otherwise Qt warns that the connection is still in use.
            QSqlDatabase c =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            c.setDatabaseName(dir.filePath(QStringLiteral("line.db")));
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT serial, state FROM serials")));
            while (q.next())
                states.insert(q.value(0).toLongLong(), q.value(1).toString());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
        return states;
    }
};

TEST_F(Production, EveryBoardOfAGangGetsItsOwnSerialInFlashAndARecord) {
    const QStringList ports = {QStringLiteral("SIM-A"), QStringLiteral("SIM-B"),
                               QStringLiteral("SIM-C")};
    for (const QString& p : ports)
        board(p);
    // SIM-B takes two flash commands and refuses the third, so it fails in the middle of its image
    // while the other two boards have to finish untouched by that.
    chips[QStringLiteral("SIM-B")]->add_fault(status_on(CMD_FLASH, 1, /*skip=*/2));
    const CliRun r = run(stamp_args(ports));
    // One refused board decides the exit code of the whole gang, although two of the three are
    // good.
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;

    QMap<QString, qint64> serial_of;
    // A failed board's event carries its number too, so both kinds are gathered; with finished
    // alone, the serial of SIM-B would be lacking.
    for (const QString& kind : {QStringLiteral("finished"), QStringLiteral("failed")})
        for (const QJsonObject& e : r.events(kind))
            serial_of[e.value(QStringLiteral("port")).toString()] =
                e.value(QStringLiteral("stamped_serial")).toVariant().toLongLong();
    ASSERT_EQ(serial_of.size(), 3) << r;
    QList<qint64> serials = serial_of.values();
    // Which board gets which number is left open: the three have to be 100 to 102 with no gap and
    // no double, and the later checks use the number each board reported.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (QList<qint64>{100, 101, 102}));
    for (const QString& p : {QStringLiteral("SIM-A"), QStringLiteral("SIM-C")}) {
        const QByteArray flash = chips[p]->flash();
        EXPECT_EQ(flash.left(image.size()), image) << p.toStdString();
        EXPECT_EQ(word_at(flash, STAMP_OFFSET), serial_of[p]) << p.toStdString();
    }
    const QMap<qint64, QString> states = serial_states();
    // The number of the failed board becomes void and doesn't go back to be handed out, so it
    // can't turn up later on a second board.
    for (const QString& p : ports)
        EXPECT_EQ(states.value(serial_of[p]),
                  p == QLatin1String("SIM-B") ? QStringLiteral("void") : QStringLiteral("used"))
            << p.toStdString();

    const QVector<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 3);
    // The file is a raw binary, so the hash of its bytes is also the hash of what is written from
    // it.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    for (const QJsonObject& rec : recs) {
        const QString port = rec.value(QStringLiteral("port")).toString();
        SCOPED_TRACE(port.toStdString());
        const bool bad = port == QLatin1String("SIM-B");
        EXPECT_EQ(rec.value(QStringLiteral("stamped_serial")).toVariant().toLongLong(),
                  serial_of[port]);
        EXPECT_EQ(rec.value(QStringLiteral("result")).toString(),
                  bad ? QStringLiteral("failed") : QStringLiteral("OK"));
        // toString gives an empty string for a null or absent value, so a good board passes with
        // either.
        EXPECT_EQ(rec.value(QStringLiteral("error")).toString(),
                  bad ? QStringLiteral("Flash error") : QString());
        EXPECT_EQ(rec.value(QStringLiteral("exit_code")).toInt(), bad ? exit_code::REFUSED : 0);
        // A good board counts the 3000 bytes of the image and the 4 of the stamp. The bad one
        // counts the two blocks of 512 that were accepted before the refusal, 1024 bytes.
        EXPECT_EQ(rec.value(QStringLiteral("bytes_written")).toInt(), bad ? 2 * 512 : 3004);
        EXPECT_EQ(rec.value(QStringLiteral("station")).toString(), QStringLiteral("st-1"));
        EXPECT_EQ(rec.value(QStringLiteral("product")).toString(), QStringLiteral("KX-LINE"));
        EXPECT_EQ(rec.value(QStringLiteral("chip_serial")).toString(), chip_serial_of(port));
        EXPECT_EQ(rec.value(QStringLiteral("bootloader_version")).toString(),
                  QStringLiteral("0x00010000"));
        EXPECT_EQ(rec.value(QStringLiteral("stamp_address")).toString(),
                  QStringLiteral("0x0803FFF0"));
        EXPECT_EQ(rec.value(QStringLiteral("attempt")).toInt(), 1);
        // The Z marks the time as UTC, so records of stations in different time zones can be
        // compared.
        EXPECT_TRUE(rec.value(QStringLiteral("recorded_at")).toString().endsWith(QLatin1Char('Z')));
        const QJsonArray images = rec.value(QStringLiteral("images")).toArray();
        // The stamp is not listed as an image; it shows in stamp_address and in the byte count.
        // The size is asserted because images[0] is read next.
        ASSERT_EQ(images.size(), 1);
        const QJsonObject i = images[0].toObject();
        EXPECT_TRUE(
            i.value(QStringLiteral("name")).toString().endsWith(QStringLiteral("/app.bin")));
        EXPECT_EQ(i.value(QStringLiteral("address")).toString(), QStringLiteral("0x08000000"));
        EXPECT_EQ(i.value(QStringLiteral("size")).toInt(), image.size());
        EXPECT_EQ(i.value(QStringLiteral("sha256")).toString(), sha);
    }

    // The next run goes on where this one ended; the void serial is never handed out again.
    chips[QStringLiteral("SIM-B")]->clear_faults();
    const CliRun again = run(stamp_args({QStringLiteral("SIM-B")}));
    EXPECT_EQ(again.code, 0) << again;
    // 100 to 102 are gone, one of them as void, so the board that failed gets 103.
    EXPECT_EQ(word_at(chips[QStringLiteral("SIM-B")]->flash(), STAMP_OFFSET), 103u);
}

// A link failure is retried from the reset and keeps its serial; a refusal is not retried.
TEST_F(Production, ALinkFailureIsRetriedWithTheSameSerialARefusalIsNot) {
    const struct {
        const char* name;
        FaultRule fault;
        // Attempts in total, the first included. Two damaged answers to CMD_VERIFY spoil two
        // attempts, so the third passes; a refusal ends the run at its first.
        int attempts;
        int exit;
    } cases[] = {
        {"silence", fault_on(CMD_FLASH, ResponseFault::silence, 1), 2, exit_code::OK},
        {"bad crc twice", fault_on(CMD_VERIFY, ResponseFault::bad_crc, 0, 2), 3, exit_code::OK},
        {"refusal", status_on(CMD_FLASH, 1, 1), 1, exit_code::REFUSED},
        // Every CRC check refused: one refusal alone is taken back by the guard's whole write.
        {"mismatch", status_on(CMD_VERIFY, 1, 0, FOREVER), 1, exit_code::VERIFY_FAILED},
    };
    // A case uses up one number, whether that ends as used or as void, so the four cases are
    // expected to get 100, 101, 102 and 103.
    qint64 next = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chip = board(QString::fromLatin1(c.name));
        chip->add_fault(c.fault);
        // Three retries allow four attempts, more than the cases need. A refusal that stops after
        // one attempt therefore stops by its kind and not because the retries ran out.
        const CliRun r = run(stamp_args({QString::fromLatin1(c.name)}) +
                             QStringList{QStringLiteral("--retries"), QStringLiteral("3")});
        EXPECT_EQ(r.code, c.exit) << r;
        EXPECT_EQ(r.events(QStringLiteral("retrying")).size(), c.attempts - 1) << r;
        QVector<QJsonObject> mine;
        // The database grows from case to case, so the records are narrowed to the port, which
        // bears the name of the case.
        for (const QJsonObject& rec : records())
            if (rec.value(QStringLiteral("port")).toString() == QLatin1String(c.name))
                mine << rec;
        ASSERT_EQ(mine.size(), c.attempts);
        for (int a = 0; a < c.attempts; ++a) {
            EXPECT_EQ(mine[a].value(QStringLiteral("attempt")).toInt(), a + 1);
            // The number belongs to the run and not to the attempt: a new one for each retry would
            // leave a void number behind for every bad contact.
            EXPECT_EQ(mine[a].value(QStringLiteral("stamped_serial")).toVariant().toLongLong(),
                      next);
            // Just the final record of a board is marked as its last, which lets a reader tell a
            // retried failure from an outcome.
            EXPECT_EQ(mine[a].value(QStringLiteral("last_attempt")).toBool(), a + 1 == c.attempts);
        }
        if (c.attempts > 1) {
            // The failed first attempt keeps its own exit code in its record, even though the run
            // as a whole ended well.
            EXPECT_EQ(mine[0].value(QStringLiteral("exit_code")).toInt(), exit_code::LINK_ERROR);
        }
        if (c.exit == exit_code::OK) {
            EXPECT_EQ(word_at(chip->flash(), STAMP_OFFSET), next);
        }
        // A mismatch that a whole write didn't cure voids the number just as a refused flash
        // command does.
        EXPECT_EQ(serial_states().value(next),
                  c.exit == exit_code::OK ? QStringLiteral("used") : QStringLiteral("void"));
        ++next;
    }
}

// What can't be right is refused before any port is opened.
TEST_F(Production, RefusedBeforeAnyBoardIsTouched) {
    add_chip(QStringLiteral("SIM"));
    // A regular file stands where a folder is needed, so the folder for line.db can't be made, not
    // even by root, whom mere permissions wouldn't stop.
    const QString blocked = file(QStringLiteral("not-a-folder"), "x");
    // The image of 3000 bytes covers 0x08000000 to 0x08000BB7, so a stamp at 0x08000100 falls
    // inside it, while 0x08040000 is past the end of the flash. The start of 5 is refused because
    // the product already begins at 100.
    const struct {
        const char* name;
        QStringList change; // option and value replaced in the stamped write
        int exit;
        const char* text;
    } cases[] = {
        {"stamp on an image",
         {QStringLiteral("--stamp"), QStringLiteral("0x08000100")},
         exit_code::USAGE,
         "overlaps serial number (0x08000100 to 0x08000103)"},
        {"stamp outside flash",
         {QStringLiteral("--stamp"), QStringLiteral("0x08040000")},
         exit_code::USAGE,
         "beyond the flash"},
        {"database out of reach",
         {QStringLiteral("--db"), QStringLiteral("sqlite:") + blocked + QStringLiteral("/line.db")},
         exit_code::DATABASE,
         "can't create the folder"},
        {"password in the URL",
         {QStringLiteral("--db"), QStringLiteral("postgresql://u:pw@127.0.0.1:1/x")},
         exit_code::USAGE,
         "~/.pgpass"},
        {"another start",
         {QStringLiteral("--serial-start"), QStringLiteral("5")},
         exit_code::DATABASE,
         "does not match"},
    };
    // The product exists from 100 on.
    ASSERT_EQ(
        run({QStringLiteral("write"), app, QStringLiteral("--db"), db, QStringLiteral("--port"),
             QStringLiteral("SIM"), QStringLiteral("--stamp"), QStringLiteral("0x0803FFF0"),
             QStringLiteral("--product"), QStringLiteral("KX-LINE"),
             QStringLiteral("--serial-start"), QStringLiteral("100")})
            .code,
        0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = stamp_args({QStringLiteral("SIM")});
        // The option has to be one that stamp_args gives: for another, indexOf returns -1 and the
        // new value would replace the command word at index 0.
        args[args.indexOf(c.change[0]) + 1] = c.change[1];
        // The chip has already served the run that created the product, so its log is not empty;
        // an unchanged count is what shows that the refused run sent nothing.
        const int before = chips[QStringLiteral("SIM")]->received_commands().size();
        const CliRun r = run(args);
        EXPECT_EQ(r.code, c.exit) << r;
        // With --json the error text is looked for on standard output, among the events.
        EXPECT_TRUE(r.out.contains(QLatin1String(c.text))) << r;
        // Checked in all five cases, though it matters for the URL with a password: the refusal
        // may not print the password back.
        EXPECT_FALSE(r.out.contains(QLatin1String(":pw@"))) << r;
        EXPECT_EQ(chips[QStringLiteral("SIM")]->received_commands().size(), before);
    }
    // A stamp address with neither product nor database has no number to write, so it is a usage
    // error.
    EXPECT_EQ(run({QStringLiteral("write"), app, QStringLiteral("--port"), QStringLiteral("SIM"),
                   QStringLiteral("--stamp"), QStringLiteral("0x0803FFF0")})
                  .code,
              exit_code::USAGE);
}

// The database goes away while the boards are written: the record waits in the spool, the run
// says so, and records --sync stores it once the database is back.
TEST_F(Production, ADatabaseGoneMidRunKeepsTheRecordInTheSpool) {
    auto chip = add_chip(QStringLiteral("SIM"));
    const QString db_file = dir.filePath(QStringLiteral("line.db"));
    const QString away = dir.filePath(QStringLiteral("away.db"));
    bool moved = false;
    // The hook runs as the chip gets a command. By the first CMD_VERIFY the number has been given
    // out and flash data written, but the record has yet to be stored. The folder put at the old
    // path matters: after a mere rename, SQLite could create a new, empty database there.
    chip->set_request_hook([&](uint8_t cmd) {
        if (cmd == CMD_VERIFY && !moved) {
            moved = QFile::rename(db_file, away) && QDir().mkdir(db_file);
        }
    });
    const CliRun r = run(stamp_args({QStringLiteral("SIM")}));
    ASSERT_TRUE(moved);
    // The board counts as good: its record is kept, only in another place, and the event says
    // which.
    EXPECT_EQ(r.code, 0) << r;
    const QVector<QJsonObject> finished = r.events(QStringLiteral("finished"));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].value(QStringLiteral("record")).toString(), QStringLiteral("spool"));
    EXPECT_EQ(word_at(chip->flash(), STAMP_OFFSET), 100u);

    // Still away: the sync keeps the record and says so.
    const QStringList sync = {QStringLiteral("records"), QStringLiteral("--sync"),
                              QStringLiteral("--db"), db};
    // The folder is still in the database's place, so the sync fails; the later count of one
    // stored record shows that this attempt didn't drop it from the spool.
    EXPECT_EQ(run(sync).code, exit_code::DATABASE);
    // The folder goes first, since QFile::rename doesn't overwrite what is already at the new
    // name. rmdir removes an empty folder only, so it also shows that nothing was written inside.
    ASSERT_TRUE(QDir().rmdir(db_file));
    ASSERT_TRUE(QFile::rename(away, db_file));
    // The number is already in the board's flash, but the database learns that from the record, so
    // until the sync it stays allocated.
    EXPECT_EQ(serial_states().value(100), QStringLiteral("allocated"));
    const CliRun synced = run(sync);
    EXPECT_EQ(synced.code, 0) << synced;
    EXPECT_TRUE(synced.out.contains(QStringLiteral("1 record stored from the spool, 0 left")))
        << synced;
    const QVector<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs[0].value(QStringLiteral("stamped_serial")).toInt(), 100);
    EXPECT_EQ(recs[0].value(QStringLiteral("result")).toString(), QStringLiteral("OK"));
    EXPECT_EQ(serial_states().value(100), QStringLiteral("used"));
    EXPECT_EQ(run(sync).code, 0); // nothing left, nothing stored twice
    // The second sync found an empty spool, so the one record is still the only one.
    EXPECT_EQ(records().size(), 1);
}

TEST_F(Production, RecordsAreListedAsTableCsvAndJsonWithFilters) {
    board(QStringLiteral("SIM"));
    board(QStringLiteral("SIM2"));
    // One run per station, each on a board of its own: st-1 gets number 100 on SIM and st-2 gets
    // 101 on SIM2.
    for (const char* station : {"st-1", "st-2"}) {
        QStringList args = stamp_args({QString::fromLatin1(station) == QLatin1String("st-1")
                                           ? QStringLiteral("SIM")
                                           : QStringLiteral("SIM2")});
        args[args.indexOf(QStringLiteral("--station")) + 1] = QString::fromLatin1(station);
        ASSERT_EQ(run(args).code, 0);
    }
    const CliRun table = run({QStringLiteral("records"), QStringLiteral("--db"), db});
    EXPECT_EQ(table.code, 0) << table;
    EXPECT_TRUE(
        table.out.contains(QStringLiteral("2 boards: 2 OK, 0 failed (yield 100.0 %); 2 attempts")))
        << table;
    const CliRun csv =
        run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--csv"),
             QStringLiteral("--station"), QStringLiteral("st-2")});
    // CSV lines end in CR LF, and the last end leaves an empty part that is skipped. The header
    // and the one record of st-2 make two lines.
    const QStringList lines = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << csv;
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("recorded_at,station,port,command,product,stamped_serial")));
    // The commas at both ends tie the match to whole fields, so a station such as st-21 or a
    // longer serial wouldn't pass.
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",st-2,SIM2,write,KX-LINE,101,0x0803FFF0,")))
        << csv;
    const CliRun none =
        run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json"),
             QStringLiteral("--since"), QStringLiteral("2999-01-01")});
    EXPECT_EQ(none.events(QStringLiteral("record")).size(), 0);
    // A date that can't be read is refused; taken as no filter or as an empty selection, it would
    // give a listing that looks right.
    EXPECT_EQ(run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--since"),
                   QStringLiteral("yesterday")})
                  .code,
              exit_code::USAGE);
}

// One board, one number: a re-flashed chip keeps its used number and the stamp writes it again;
// only --new-serial gives it another. records counts the board once, its attempts apart.
TEST_F(Production, AReflashedChipKeepsItsNumber) {
    auto chip = board(QStringLiteral("SIM"));
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM")})).code, 0);
    // The whole flash is set to 0xFF, the old stamp included, so the number written by the next
    // run has to come from the database.
    chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\xFF'));
    const CliRun again = run(stamp_args({QStringLiteral("SIM")}));
    EXPECT_EQ(again.code, 0) << again;
    EXPECT_EQ(word_at(chip->flash(), STAMP_OFFSET), 100u);
    // The table still holds a single row: the second run took no new number and changed no state.
    EXPECT_EQ(serial_states(), (QMap<qint64, QString>{{100, QStringLiteral("used")}}));

    // The option asks for a new number on purpose, and the series goes on with 101 for the same
    // chip.
    const CliRun fresh =
        run(stamp_args({QStringLiteral("SIM")}) + QStringList{QStringLiteral("--new-serial")});
    EXPECT_EQ(fresh.code, 0) << fresh;
    EXPECT_EQ(word_at(chip->flash(), STAMP_OFFSET), 101u);

    const CliRun table = run({QStringLiteral("records"), QStringLiteral("--db"), db});
    // Three runs of one attempt each, and two numbers, still make one board in the summary.
    EXPECT_TRUE(table.out.contains(
        QStringLiteral("1 board: 1 OK, 0 failed (yield 100.0 %); 3 attempts in 3 runs")))
        << table;
}

// The yield of retried boards: a board that failed once and passed on its retry is one good
// board; one that failed every try is one failed board.
TEST_F(Production, RecordsCountBoardsAndAttemptsApart) {
    auto good = board(QStringLiteral("GOOD"));
    auto bad = board(QStringLiteral("BAD"));
    // GOOD loses one answer, a link failure, and passes on its single retry. BAD refuses every
    // flash command, and as a refusal isn't retried it makes one attempt. Together that is three
    // attempts.
    good->add_fault(fault_on(CMD_FLASH, ResponseFault::silence, 1));
    bad->add_fault(status_on(CMD_FLASH, 1, 0, FOREVER));
    const CliRun r = run(stamp_args({QStringLiteral("GOOD"), QStringLiteral("BAD")}) +
                         QStringList{QStringLiteral("--retries"), QStringLiteral("1")});
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    const CliRun json =
        run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    // The "records" event is the summary that closes the listing; the single entries come as
    // "record".
    const QVector<QJsonObject> sums = json.events(QStringLiteral("records"));
    ASSERT_EQ(sums.size(), 1) << json;
    EXPECT_EQ(sums[0].value(QStringLiteral("boards")).toInt(), 2);
    EXPECT_EQ(sums[0].value(QStringLiteral("ok")).toInt(), 1);
    EXPECT_EQ(sums[0].value(QStringLiteral("failed")).toInt(), 1);
    // One command wrote both boards, yet it counts as two runs: a run here is that of one board
    // with its retries.
    EXPECT_EQ(sums[0].value(QStringLiteral("runs")).toInt(), 2);
    EXPECT_EQ(sums[0].value(QStringLiteral("attempts")).toInt(), 3);
    // The yield a line reads: of the boards, not of their attempts or runs.
    const CliRun text = run({QStringLiteral("records"), QStringLiteral("--db"), db});
    // One good board of two gives 50.0 %; taken over the three attempts the yield would read 33.3
    // %.
    EXPECT_TRUE(text.out.contains(
        QStringLiteral("2 boards: 1 OK, 1 failed (yield 50.0 %); 3 attempts in 2 runs")))
        << text;
}

// A verified board whose reboot is refused keeps its number used; the record names the step.
TEST_F(Production, AFailedRebootCostsAVerifiedBoardNotItsNumber) {
    auto chip = board(QStringLiteral("SIM"));
    // The refusal comes after the board was written and verified, and it lasts, so a second try at
    // the reboot couldn't hide it.
    chip->add_fault(status_on(CMD_REBOOT, 1, 0, FOREVER));
    const CliRun r = run(stamp_args({QStringLiteral("SIM")}) +
                         QStringList{QStringLiteral("--after"), QStringLiteral("reboot")});
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    EXPECT_EQ(word_at(chip->flash(), STAMP_OFFSET), 100u);
    // The flash holds the number, so it has to count as used; as void, the database would deny a
    // number that a real board carries. The record still says failed, so the state of the number
    // and the result of the run are separate things.
    EXPECT_EQ(serial_states().value(100), QStringLiteral("used"));
    const QVector<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    EXPECT_EQ(recs[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(recs[0].value(QStringLiteral("failed_step")).toString(), QStringLiteral("reboot"));
}

// A station killed after its board got its number: the next run settles the number. A chip that
// holds it keeps it, as used, with a record of the recovered attempt; a number no chip took is
// void. Nothing stays allocated.
TEST_F(Production, ANumberLeftAllocatedByACrashIsSettledByTheNextRun) {
    auto holder = board(QStringLiteral("HOLDER"));
    board(QStringLiteral("OTHER"));
    ASSERT_EQ(run(stamp_args({QStringLiteral("OTHER")})).code, 0); // product from 100; 100 used
    {
        // The rows are written directly, over a connection of the test's own. As in serial_states,
        // the scope ends the query and the handle before the connection is removed.
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash"));
        c.setDatabaseName(dir.filePath(QStringLiteral("line.db")));
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        // What a station that was killed leaves: two numbers allocated by a process that is gone
        // (pid 0x7FFFFFF0 runs nowhere); 101 reached its chip's flash, 102 never did.
        for (const auto& [serial, chip] : {std::pair{101, chip_serial_of(QStringLiteral("HOLDER"))},
                                           std::pair{102, QStringLiteral("KX3310-GONE")}}) {
            // Both rows name port HOLDER, so the port can't tell them apart. They differ in
            // chip_serial, and just one of the two chips can be asked.
            ASSERT_TRUE(q.prepare(QStringLiteral(
                "INSERT INTO serials (product, serial, state, station, port, chip_serial, "
                "allocated, owner) VALUES ('KX-LINE', ?, 'allocated', 'st-1', 'HOLDER', ?, ?, "
                "?)")));
            // The values are bound in the order of the question marks: serial, chip_serial,
            // allocated, owner.
            q.addBindValue(serial);
            q.addBindValue(chip);
            q.addBindValue(QStringLiteral("2026-01-01T00:00:00.000Z"));
            // The owner is host, process id and a further word, divided by slashes. The host has
            // to be this machine, because whether a process still runs can be found out only where
            // it ran; 2147483632 is 0x7FFFFFF0 in decimal.
            q.addBindValue(QSysInfo::machineHostName() + QStringLiteral("/2147483632/dead"));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        // Handing out 101 and 102 would have moved the counter to 103. Left behind, it would point
        // at a number that already has a row.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE products SET next_serial = 103")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crash"));
    QByteArray flash = holder->flash();
    flash.replace(STAMP_OFFSET, 4, QByteArray::fromHex("65000000")); // 101, little-endian
    holder->set_flash(flash);

    const CliRun r = run(stamp_args({QStringLiteral("HOLDER")}));
    EXPECT_EQ(r.code, 0) << r;
    // Still 101 and not 103: the chip keeps the number found in its flash, and the run takes no
    // new one.
    EXPECT_EQ(word_at(holder->flash(), STAMP_OFFSET), 101u);
    EXPECT_EQ(serial_states(), (QMap<qint64, QString>{{100, QStringLiteral("used")},
                                                      {101, QStringLiteral("used")},
                                                      {102, QStringLiteral("void")}}));
    int recovered = 0;
    // The settled number gets a record with its own command word, so it can be told from the
    // record of the run that did the settling.
    for (const QJsonObject& rec : records())
        if (rec.value(QStringLiteral("command")).toString() == QLatin1String("recovered")) {
            ++recovered;
            EXPECT_EQ(rec.value(QStringLiteral("stamped_serial")).toInt(), 101);
            EXPECT_EQ(rec.value(QStringLiteral("chip_serial")).toString(),
                      chip_serial_of(QStringLiteral("HOLDER")));
        }
    EXPECT_EQ(recovered, 1);
    const CliRun listed =
        run({QStringLiteral("serials"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    EXPECT_EQ(listed.code, 0) << listed;
    // 100, 101 and 102: a fourth entry would mean that the run had used up a number on top of the
    // one it recovered.
    EXPECT_EQ(listed.events(QStringLiteral("serial_number")).size(), 3);
    EXPECT_EQ(
        listed.events(QStringLiteral("serials"))[0].value(QStringLiteral("allocated")).toInt(), 0);
}

// serials --settle settles without a run; the numbers of a process that still runs stay.
TEST_F(Production, SerialsSettleVoidsOnlyTheAllocationsOfStationsThatAreGone) {
    board(QStringLiteral("SIM"));
    // This run creates the tables and the product, which the direct INSERT below needs, and leaves
    // 100 as used.
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM")})).code, 0);
    {
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash"));
        c.setDatabaseName(dir.filePath(QStringLiteral("line.db")));
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        // The two owners differ in their process: one id that runs nowhere, and the id of this
        // test, which is certain to be running while the command looks.
        for (const auto& [serial, owner] :
             {std::pair{101, QSysInfo::machineHostName() + QStringLiteral("/2147483632/dead")},
              std::pair{102,
                        QSysInfo::machineHostName() +
                            QStringLiteral("/%1/alive").arg(QCoreApplication::applicationPid())}}) {
            ASSERT_TRUE(q.prepare(QStringLiteral(
                "INSERT INTO serials (product, serial, state, station, port, chip_serial, "
                "allocated, owner) VALUES ('KX-LINE', ?, 'allocated', 'st-9', 'P', 'C', ?, ?)")));
            q.addBindValue(serial);
            // Both rows are allocated just now, so age can't be the ground for settling one and
            // leaving the other; only the owner tells them apart.
            q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            q.addBindValue(owner);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crash"));
    const CliRun r =
        run({QStringLiteral("serials"), QStringLiteral("--settle"), QStringLiteral("--db"), db});
    EXPECT_EQ(r.code, 0) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 stale allocations settled as void"))) << r;
    // 101 becomes void because no chip is asked here, and 102 stays allocated because its process
    // may still write it.
    EXPECT_EQ(serial_states(), (QMap<qint64, QString>{{100, QStringLiteral("used")},
                                                      {101, QStringLiteral("void")},
                                                      {102, QStringLiteral("allocated")}}));
}

// No series begins by accident: a product needs --serial-start, a database folder that is not
// there (a share not mounted) is refused, and neither touches the board.
TEST_F(Production, NoSeriesBeginsByAccident) {
    auto chip = board(QStringLiteral("SIM"));
    QStringList no_start = stamp_args({QStringLiteral("SIM")});
    // The value goes first, while the option is still there to find it by; with the option
    // removed, its place in the list would be lost.
    no_start.removeAt(no_start.indexOf(QStringLiteral("--serial-start")) + 1);
    no_start.removeAll(QStringLiteral("--serial-start"));
    const CliRun unknown = run(no_start);
    EXPECT_EQ(unknown.code, exit_code::DATABASE) << unknown;
    EXPECT_TRUE(unknown.out.contains(QLatin1String("is not in the database"))) << unknown;
    QStringList missing = stamp_args({QStringLiteral("SIM")});
    missing[missing.indexOf(QStringLiteral("--db")) + 1] =
        QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("not-mounted/line.db"));
    const CliRun refused = run(missing);
    EXPECT_EQ(refused.code, exit_code::DATABASE) << refused;
    // Creating the folder would start a second series from 100 in a local file, while the real one
    // is on the share.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("not-mounted"))).exists());
    // This covers both refused runs, the one without a start and the one without a folder, as
    // nothing clears the log between them.
    EXPECT_TRUE(chip->received_commands().isEmpty());
    // Once started, the product goes on without --serial-start.
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM")})).code, 0);
    chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\xFF'));
    // The very arguments refused above now pass, because the product and its next number are in
    // the database.
    EXPECT_EQ(run(no_start).code, 0);
}

// products add begins a series once: the product is in the database with its start, a second
// add of the same name is refused whatever its start, and the listing gives each product's next
// number as the serial table's own count says it.
TEST_F(Production, AProductIsAddedOnceAndListedWithItsNextNumber) {
    const QStringList add = {QStringLiteral("products"),
                             QStringLiteral("add"),
                             QStringLiteral("KX-LINE"),
                             QStringLiteral("--serial-start"),
                             QStringLiteral("100"),
                             QStringLiteral("--db"),
                             db};
    const CliRun added = run(add);
    ASSERT_EQ(added.code, 0) << added;
    EXPECT_TRUE(added.out.contains(QLatin1String("KX-LINE"))) << added;
    // The same start as before and another one: even an add that would change nothing is refused,
    // so a script run twice notices.
    for (const char* start : {"100", "7"}) {
        QStringList again = add;
        again[again.indexOf(QStringLiteral("--serial-start")) + 1] = QString::fromLatin1(start);
        const CliRun refused = run(again);
        EXPECT_EQ(refused.code, exit_code::DATABASE) << refused;
        // Without --json the error text is on standard error, unlike in the stamped runs above,
        // where it is among the events.
        EXPECT_TRUE(refused.err.contains(QLatin1String("exists already"))) << refused;
    }
    const CliRun no_start = run({QStringLiteral("products"), QStringLiteral("add"),
                                 QStringLiteral("KX-OTHER"), QStringLiteral("--db"), db});
    // The start is demanded by the command itself and not filled in with a default such as 0 or 1.
    EXPECT_EQ(no_start.code, exit_code::USAGE) << no_start;

    // The product is there for a stamping run without --serial-start.
    board(QStringLiteral("SIM-A"));
    board(QStringLiteral("SIM-B"));
    QStringList stamp = stamp_args({QStringLiteral("SIM-A"), QStringLiteral("SIM-B")});
    stamp.removeAt(stamp.indexOf(QStringLiteral("--serial-start")) + 1);
    stamp.removeAll(QStringLiteral("--serial-start"));
    ASSERT_EQ(run(stamp).code, 0);
    // keys() is in ascending order, so the check holds whichever of the two boards got 100.
    ASSERT_EQ(serial_states().keys(), (QList<qint64>{100, 101}));

    const CliRun listed =
        run({QStringLiteral("products"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    ASSERT_EQ(listed.code, 0) << listed;
    const QVector<QJsonObject> products = listed.events(QStringLiteral("product"));
    // One product, so the refused add of KX-OTHER left no row behind.
    ASSERT_EQ(products.size(), 1) << listed;
    EXPECT_EQ(products[0].value(QStringLiteral("product")).toString(), QStringLiteral("KX-LINE"));
    EXPECT_EQ(products[0].value(QStringLiteral("first_serial")).toInt(), 100);
    // The start stays at 100 while the next number has moved past the two that were given out, 100
    // and 101.
    EXPECT_EQ(products[0].value(QStringLiteral("next_serial")).toInt(), 102);
    const CliRun text = run({QStringLiteral("products"), QStringLiteral("--db"), db});
    ASSERT_EQ(text.code, 0) << text;
    // The columns are padded with blanks, so the pattern allows one or more between them and
    // doesn't depend on their width.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("KX-LINE +100 +102 ")).match(text.out).hasMatch())
        << text;
}

// --operator and --order go into every record and select in records.
TEST_F(Production, RecordsCarryOperatorAndOrder) {
    board(QStringLiteral("SIM"));
    board(QStringLiteral("SIM2"));
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM")}) +
                  QStringList{QStringLiteral("--operator"), QStringLiteral("ana"),
                              QStringLiteral("--order"), QStringLiteral("WO-7")})
                  .code,
              0);
    // This run has neither operator nor order, so its record has to drop out of the selection
    // below.
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM2")})).code, 0);
    const CliRun r =
        run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json"),
             QStringLiteral("--order"), QStringLiteral("WO-7")});
    const QVector<QJsonObject> recs = r.events(QStringLiteral("record"));
    ASSERT_EQ(recs.size(), 1) << r;
    EXPECT_EQ(recs[0].value(QStringLiteral("operator")).toString(), QStringLiteral("ana"));
    // The option is --order, but the field in the record is work_order.
    EXPECT_EQ(recs[0].value(QStringLiteral("work_order")).toString(), QStringLiteral("WO-7"));
    EXPECT_EQ(recs[0].value(QStringLiteral("port")).toString(), QStringLiteral("SIM"));

    // Each selects by itself and together they narrow: the ports of the records each selection
    // gives, against the runs made above and one more of another operator and order.
    board(QStringLiteral("SIM3"));
    ASSERT_EQ(run(stamp_args({QStringLiteral("SIM3")}) +
                  QStringList{QStringLiteral("--operator"), QStringLiteral("bob"),
                              QStringLiteral("--order"), QStringLiteral("WO-8")})
                  .code,
              0);
    // No selection gives all three ports. The last case joins the operator of SIM with the order
    // of SIM3: no record has both, so the result is empty, where a selection by either one would
    // give two.
    const struct {
        QStringList selection;
        QStringList ports;
    } cases[] = {
        {{}, {QStringLiteral("SIM"), QStringLiteral("SIM2"), QStringLiteral("SIM3")}},
        {{QStringLiteral("--operator"), QStringLiteral("ana")}, {QStringLiteral("SIM")}},
        {{QStringLiteral("--operator"), QStringLiteral("bob")}, {QStringLiteral("SIM3")}},
        {{QStringLiteral("--order"), QStringLiteral("WO-8")}, {QStringLiteral("SIM3")}},
        {{QStringLiteral("--operator"), QStringLiteral("ana"), QStringLiteral("--order"),
          QStringLiteral("WO-8")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.join(QLatin1Char(' ')).toStdString());
        const CliRun selected = run(QStringList{QStringLiteral("records"), QStringLiteral("--db"),
                                                db, QStringLiteral("--json")} +
                                    c.selection);
        EXPECT_EQ(selected.code, 0) << selected;
        QStringList ports;
        for (const QJsonObject& e : selected.events(QStringLiteral("record")))
            ports << e.value(QStringLiteral("port")).toString();
        // The lists are compared in order, so the records have to come in the order in which the
        // runs were made.
        EXPECT_EQ(ports, c.ports) << selected;
    }
}

// A record lists every image of its run with the file it came from: the path as given and
// absolute, the SHA-256 of the whole file (a HEX file's, not of its bytes), its format and what
// was written.
TEST_F(Production, ARecordNamesEveryImageByItsFileAsTheReleaseListsIt) {
    board(QStringLiteral("SIM"));
    // Intel HEX: the first record sets the upper address half to 0x0800, the second puts the bytes
    // 01 02 03 04 at 0x1000, and the third ends the file. The data lands at 0x08001000, past the
    // image's last byte at 0x08000BB7, so the two don't overlap.
    const QByteArray hex = ":020000040800F2\n:0410000001020304E2\n:00000001FF\n";
    const QString hex_path = file(QStringLiteral("boot.hex"), hex);
    QStringList args = stamp_args({QStringLiteral("SIM")});
    // Index 2 is right behind the first image, so the record lists app.bin before boot.hex, the
    // order that expected[] has.
    args.insert(2, hex_path);
    const CliRun r = run(args);
    ASSERT_EQ(r.code, 0) << r;
    const QVector<QJsonObject> recs = records();
    ASSERT_EQ(recs.size(), 1);
    const QJsonArray images = recs[0].value(QStringLiteral("images")).toArray();
    ASSERT_EQ(images.size(), 2);
    // The path is without the @0x08000000 that was given after app.bin, and written counts data
    // bytes: 4 for the HEX file, although its text is much longer, and 3000 for the binary,
    // without the stamp.
    const struct {
        QString path;
        QByteArray content;
        const char* format;
        int written;
    } expected[] = {{dir.filePath(QStringLiteral("app.bin")), image, "raw binary", 3000},
                    {hex_path, hex, "Intel HEX", 4}};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = images[i].toObject();
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(o.value(QStringLiteral("file")).toString(), expected[i].path);
        EXPECT_EQ(o.value(QStringLiteral("absolute_file")).toString(),
                  QFileInfo(expected[i].path).absoluteFilePath());
        // For boot.hex this is the hash of the text with its colons and line ends, the value that
        // a checksum tool gives for the same file.
        EXPECT_EQ(
            o.value(QStringLiteral("file_sha256")).toString(),
            QString::fromLatin1(
                QCryptographicHash::hash(expected[i].content, QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(o.value(QStringLiteral("format")).toString(),
                  QString::fromLatin1(expected[i].format));
        EXPECT_EQ(o.value(QStringLiteral("written")).toInt(), expected[i].written);
    }
}

// A board whose record can be kept neither in the database nor in the spool is not a good board,
// however well it was flashed.
TEST_F(Production, ABoardWhoseRecordIsKeptNowhereIsNotReportedOk) {
    auto chip = board(QStringLiteral("SIM"));
    const QString db_file = dir.filePath(QStringLiteral("line.db"));
    // The path comes from the program's own function and the URL that the run is given, so the
    // hook blocks the very file that the run would use.
    const QString spool = spool_path_for(parse_database_url(db));
    bool moved = false;
    // moved becomes true only if the rename and both folders worked, and the assertion after the
    // run relies on that: with one step failed, the record could still have been kept somewhere.
    chip->set_request_hook([&](uint8_t cmd) {
        // Mid-run the database goes away and the spool can't be written: its file's place is
        // taken by a folder.
        if (cmd == CMD_VERIFY && !moved)
            moved = QFile::rename(db_file, dir.filePath(QStringLiteral("away.db"))) &&
                    QDir().mkdir(db_file) && QDir().mkpath(spool);
    });
    const CliRun r = run(stamp_args({QStringLiteral("SIM")}));
    ASSERT_TRUE(moved);
    // Writing and verifying went well, so this code comes from the record alone; a spooled record,
    // as in the earlier test, still gives 0.
    EXPECT_EQ(r.code, exit_code::DATABASE) << r;
    // One board gives one closing event, so a failed event has to take the place of finished and
    // not follow it.
    EXPECT_TRUE(r.events(QStringLiteral("finished")).isEmpty()) << r;
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1) << r;
    EXPECT_TRUE(failed[0]
                    .value(QStringLiteral("error"))
                    .toString()
                    .startsWith(QStringLiteral("Record not kept")))
        << r;
}

} // namespace
