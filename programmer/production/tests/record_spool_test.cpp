// The spool: records appended whole, a torn line kept apart, a sync that stores what it can and
// keeps the rest, and a database that goes away mid-run costing no record and no serial.

#include "production/production_database.h"
#include "production/production_session.h"
#include "production/record_spool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

BoardRecord sample(int n) {
    BoardRecord r;
    r.record_id = new_record_id();
    r.recorded_at = record_time_now();
    r.station = QStringLiteral("st");
    r.port = QStringLiteral("port%1").arg(n);
    r.command = QStringLiteral("write");
    r.product = QStringLiteral("P");
    r.error = QStringLiteral("Read response header timeout\nsecond line");
    r.exit_code = 6;
    r.attempt = n;
    r.seconds = 0.5 * n;
    return r;
}

class Spool : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray content(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

TEST_F(Spool, RecordsFromManyThreadsAreAppendedWholeAndSyncedIntoTheDatabase) {
    RecordSpool spool(path(QStringLiteral("s/spool.jsonl")));
    constexpr int THREADS = 4;
    constexpr int EACH = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&spool, t] {
            for (int i = 0; i < EACH; ++i)
                spool.append(sample(t * EACH + i));
        });
    for (auto& t : threads)
        t.join();
    const QVector<BoardRecord> pending = spool.pending();
    ASSERT_EQ(pending.size(), THREADS * EACH);
    EXPECT_EQ(content(QStringLiteral("s/spool.jsonl")).count('\n'), THREADS * EACH);

    ProductionDatabase db(
        parse_database_url(QStringLiteral("sqlite:") + path(QStringLiteral("line.db"))));
    const SpoolSync sync = spool.sync([&db](const BoardRecord& r) { db.store_record(r); });
    EXPECT_EQ(sync.stored, THREADS * EACH);
    EXPECT_EQ(sync.remaining, 0);
    EXPECT_TRUE(spool.pending().isEmpty());
    EXPECT_EQ(db.records({}).size(), THREADS * EACH);
    for (const BoardRecord& r : pending) {
        RecordFilter f;
        f.since = r.recorded_at;
        bool found = false;
        for (const BoardRecord& s : db.records(f))
            found = found || to_json(s) == to_json(r);
        EXPECT_TRUE(found) << r.record_id.toStdString();
    }
}

TEST_F(Spool, ATornLineIsSetAsideAndWhatCannotBeStoredStays) {
    const QString file = path(QStringLiteral("spool.jsonl"));
    RecordSpool spool(file);
    spool.append(sample(1));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"record_id\":\"cut sho"); // a power cut in the middle of a write
    }
    const BoardRecord second = sample(2);
    const BoardRecord third = sample(3);
    spool.append(second);
    spool.append(third);
    ASSERT_EQ(spool.pending().size(), 3);

    QVector<QString> stored;
    const SpoolSync sync = spool.sync([&](const BoardRecord& r) {
        if (r.record_id == second.record_id)
            throw DatabaseError(QStringLiteral("refused"));
        stored << r.record_id;
    });
    EXPECT_EQ(sync.stored, 2);
    EXPECT_EQ(sync.remaining, 1); // the refused record; the torn line no longer holds it up
    EXPECT_EQ(sync.set_aside, 1);
    EXPECT_EQ(sync.side_file, spool.side_path());
    EXPECT_EQ(stored.size(), 2);
    const QVector<BoardRecord> left = spool.pending();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(to_json(left[0]), to_json(second));
    EXPECT_EQ(content(QStringLiteral("spool.jsonl")).count('\n'), 1);
    EXPECT_EQ(content(QStringLiteral("spool.jsonl.rejected")),
              QByteArray("{\"record_id\":\"cut sho\n"));

    // Said once: the next sync finds nothing to set aside, and stores the rest.
    const SpoolSync again = spool.sync([](const BoardRecord&) {});
    EXPECT_EQ(again.set_aside, 0);
    EXPECT_EQ(again.stored, 1);
    EXPECT_EQ(again.remaining, 0);
    EXPECT_EQ(content(QStringLiteral("spool.jsonl.rejected")),
              QByteArray("{\"record_id\":\"cut sho\n"));
}

// The database goes away after the run has started: records go to the spool, serial numbers are
// not given out; once it is back, the spool empties into it.
TEST_F(Spool, ADatabaseGoneMidRunLosesNoRecordAndGivesNoSerial) {
    const QString db_file = path(QStringLiteral("line.db"));
    ProductionSettings s;
    s.database = parse_database_url(QStringLiteral("sqlite:") + db_file);
    s.station = QStringLiteral("st");
    s.product = QStringLiteral("P");
    s.stamp_address = 0x08001000;
    s.serial_start = 1;
    s.spool_path = path(QStringLiteral("spool.jsonl"));
    ProductionSession session(s);
    session.prepare();
    auto board = session.board(QStringLiteral("A"));
    const quint32 serial = board->stamp_serial(QStringLiteral("chip"));

    ASSERT_TRUE(QFile::rename(db_file, path(QStringLiteral("away.db"))));
    ASSERT_TRUE(QDir().mkdir(db_file)); // nothing can open it now
    auto late = session.board(QStringLiteral("B"));
    EXPECT_THROW(late->stamp_serial(QStringLiteral("chip2")), DatabaseError);
    BoardRecord r = sample(1);
    r.stamped_serial = serial;
    r.ok = true;
    EXPECT_EQ(board->record(r), RecordPlace::spool);
    EXPECT_FALSE(board->spool_reason().isEmpty());
    EXPECT_EQ(session.spool().pending().size(), 1);

    ASSERT_TRUE(QDir().rmdir(db_file));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("away.db")), db_file));
    const SpoolSync sync = ProductionSession(s).prepare().spool; // the next run
    EXPECT_EQ(sync.stored, 1);
    EXPECT_TRUE(session.spool().pending().isEmpty());
    ProductionDatabase db(s.database);
    ASSERT_EQ(db.records({}).size(), 1);
    EXPECT_EQ(to_json(db.records({})[0]), to_json(r));
    EXPECT_EQ(db.serial_state(QStringLiteral("P"), serial), QStringLiteral("used"));
    EXPECT_EQ(db.allocate_serial(QStringLiteral("P"), {}, {}, {}), serial + 1);
}

// A full disk: an append that does not fit fails, says so, and leaves no part of itself behind,
// so the records before it and after it (once there is room again) read whole. Needs a small
// filesystem of its own, which only root can mount.
TEST_F(Spool, AFullDiskLeavesNoPartOfARecord) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small filesystem needs root";
    const QString mount_point = path(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mount_point));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=64k"),
              0)
        << std::strerror(errno);
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount(at.constData()); }
    } unmount{QFile::encodeName(mount_point)};

    RecordSpool spool(mount_point + QStringLiteral("/spool.jsonl"));
    BoardRecord first = sample(1);
    spool.append(first);
    const QByteArray before = content(QStringLiteral("small/spool.jsonl"));
    {
        // Everything else the filesystem has goes to a filler.
        QFile filler(mount_point + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    BoardRecord big = sample(2);
    big.error = QString(6000, QLatin1Char('e')); // larger than what is left of the file's page
    EXPECT_THROW(spool.append(big), SpoolError);
    EXPECT_EQ(content(QStringLiteral("small/spool.jsonl")), before);
    ASSERT_EQ(spool.pending().size(), 1);

    ASSERT_TRUE(QFile::remove(mount_point + QStringLiteral("/filler")));
    spool.append(big);
    const QVector<BoardRecord> pending = spool.pending();
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(to_json(pending[0]), to_json(first));
    EXPECT_EQ(to_json(pending[1]), to_json(big));
    const SpoolSync sync = spool.sync([](const BoardRecord&) {});
    EXPECT_EQ(sync.stored, 2);
    EXPECT_EQ(sync.set_aside, 0);
}

} // namespace
