#include "production/stale_serials.h"

#include <QSysInfo>
#include <QUuid>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace {

QString host_name() {
    return QSysInfo::machineHostName();
}

} // namespace

const QString& this_station_process() {
    static const QString owner =
        QStringLiteral("%1/%2/%3")
            .arg(host_name(), QString::number(::getpid()),
                 QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    return owner;
}

bool is_stale_allocation(const SerialEntry& e, const QDateTime& now) {
    if (e.state != QLatin1String("allocated") || e.owner == this_station_process())
        return false;
    const QStringList owner = e.owner.split(QLatin1Char('/'));
    if (owner.size() == 3 && owner[0] == host_name()) {
        bool ok = false;
        const qint64 pid = owner[1].toLongLong(&ok);
        if (ok && pid > 0)
            return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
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
