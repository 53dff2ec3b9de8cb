#include "production/stale_serials.h"

#include <QFile>
#include <QSysInfo>
#include <QUuid>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace {

QString host_name() {
    return QSysInfo::machineHostName();
}

// The id of this boot of the host: a process of an earlier boot is gone whatever its pid.
QString boot_id() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

} // namespace

QString process_start_time(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray stat = f.readAll();
    // The name (field 2) is in parentheses and may hold spaces or ')'; field 3 follows the last
    // ')', and the start time is field 22.
    const int name_end = stat.lastIndexOf(')');
    if (name_end < 0)
        return QString();
    const QList<QByteArray> fields = stat.mid(name_end + 1).simplified().split(' ');
    constexpr int START_TIME = 22 - 3;
    return fields.size() > START_TIME ? QString::fromLatin1(fields[START_TIME]) : QString();
}

const QString& this_station_process() {
    static const QString owner =
        QStringLiteral("%1/%2/%3/%4/%5")
            .arg(host_name(), QString::number(::getpid()),
                 QUuid::createUuid().toString(QUuid::WithoutBraces).left(8),
                 process_start_time(::getpid()), boot_id());
    return owner;
}

bool is_stale_allocation(const SerialEntry& e, const QDateTime& now) {
    if (e.state != QLatin1String("allocated") || e.owner == this_station_process())
        return false;
    const QStringList owner = e.owner.split(QLatin1Char('/'));
    // "host/pid/token", or with the process's start time and the host's boot id after them
    // (an earlier version wrote only the first three).
    if ((owner.size() == 3 || owner.size() == 5) && owner[0] == host_name()) {
        bool ok = false;
        const qint64 pid = owner[1].toLongLong(&ok);
        if (ok && pid > 0) {
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                return true;
            if (owner.size() == 3)
                return false;
            // A process of that id runs, but it is the owner only when it started when the
            // owner did, in this boot: after a crash the id may have gone to another process.
            return owner[4] != boot_id() || owner[3] != process_start_time(pid);
        }
    }
    const QDateTime allocated = QDateTime::fromString(e.allocated, Qt::ISODateWithMs);
    return !allocated.isValid() || allocated.secsTo(now) > STALE_ALLOCATION_SECONDS;
}

QVector<SerialEntry> settle_stale_allocations(ProductionDatabase& db, const QString& product) {
    SerialFilter filter;
    filter.product = product;
    filter.state = QStringLiteral("allocated");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVector<SerialEntry> settled;
    for (SerialEntry& e : db.serials(filter))
        if (is_stale_allocation(e, now) &&
            db.settle_serial(e.product, e.serial, QStringLiteral("void"))) {
            e.state = QStringLiteral("void");
            settled << e;
        }
    return settled;
}
