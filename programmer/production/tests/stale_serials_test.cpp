// Which allocations a crashed station left: a process id of this host counts as the owner only
// when the process of that id started when the owner did, in the same boot; the start time and
// the boot id are read here with awk and from the kernel's file, not by the code under test.

#include "production/stale_serials.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

// Field 22 of /proc/PID/stat, as awk splits it (the processes here have names without spaces).
QString start_time_by_awk(qint64 pid) {
    QProcess awk;
    awk.start(QStringLiteral("awk"),
              {QStringLiteral("{print $22}"), QStringLiteral("/proc/%1/stat").arg(pid)});
    EXPECT_TRUE(awk.waitForFinished(10000));
    return QString::fromLatin1(awk.readAllStandardOutput().trimmed());
}

QString boot_id() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(f.readAll().trimmed());
}

SerialEntry allocated_to(const QString& owner) {
    SerialEntry e;
    e.product = QStringLiteral("KX");
    e.serial = 7;
    e.state = QStringLiteral("allocated");
    e.allocated = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    e.owner = owner;
    return e;
}

} // namespace

TEST(StaleSerials, AnOwnerIsItsProcessOnlyWithItsStartTimeAndBoot) {
    QProcess alive;
    alive.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(alive.waitForStarted(5000));
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(gone.waitForStarted(5000));
    const qint64 gone_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(5000));

    const QString host = QSysInfo::machineHostName();
    const qint64 pid = alive.processId();
    const QString start = start_time_by_awk(pid);
    ASSERT_FALSE(start.isEmpty());
    const QString boot = boot_id();
    const QString other_start = QString::number(start.toLongLong() + 1);
    const QString other_boot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    const auto owner = [&](qint64 p, const QString& s, const QString& b) {
        return QStringLiteral("%1/%2/tok/%3/%4").arg(host).arg(p).arg(s, b);
    };
    const struct {
        const char* what;
        QString owner;
        bool stale;
    } cases[] = {
        {"the process itself", owner(pid, start, boot), false},
        {"its id, another process's start", owner(pid, other_start, boot), true},
        {"its id and start, another boot", owner(pid, start, other_boot), true},
        {"a process gone", owner(gone_pid, start, boot), true},
        {"an earlier version's owner, running", QStringLiteral("%1/%2/tok").arg(host).arg(pid),
         false},
        {"an earlier version's owner, gone", QStringLiteral("%1/%2/tok").arg(host).arg(gone_pid),
         true},
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_stale_allocation(allocated_to(c.owner), now), c.stale)
            << c.owner.toStdString();
    }
    alive.kill();
    alive.waitForFinished(5000);
}

TEST(StaleSerials, ThisProcessIsNamedWithItsStartTimeAndBoot) {
    const QStringList parts = this_station_process().split(QLatin1Char('/'));
    ASSERT_EQ(parts.size(), 5) << this_station_process().toStdString();
    EXPECT_EQ(parts[0], QSysInfo::machineHostName());
    EXPECT_EQ(parts[1].toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(parts[3], start_time_by_awk(QCoreApplication::applicationPid()));
    EXPECT_EQ(parts[4], boot_id());
    EXPECT_FALSE(
        is_stale_allocation(allocated_to(this_station_process()), QDateTime::currentDateTimeUtc()));
}
