#include "cli/port_checks.h"

#include "cli/argument_checks.h"
#include "serial/PortFactory.h"

#include <QMap>

void refuse_ports_naming_one_device(const QStringList& ports) {
    if (ports.size() < 2)
        return;
    const QVector<PortIdentity> present = list_port_identities();
    QMap<QString, QString> named_by; // device -> the first --port naming it
    for (const QString& port : ports) {
        const QString device = device_named(port, present);
        if (device.isEmpty())
            continue; // an identity that resolves to no port: its open reports that
        const auto first = named_by.constFind(device);
        if (first != named_by.constEnd())
            throw UsageError(
                QStringLiteral("--port %1 and --port %2 name the same port (%3); give each "
                               "board's port once")
                    .arg(first.value(), port, device));
        named_by.insert(device, port);
    }
}
