/*
 * Matches names by USB serial number or socket against a port listing supplied by the caller, and
 * reads a tty's socket from the Linux device tree. Resolving demands exactly one match and
 * otherwise throws an error that describes the ports concerned; device_named() turns that error
 * into an empty string.
 */
#include "serial/port_identity.h"

#include "serial/SerialPort.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Serial number A12B at 1-1.2 gives "/dev/ttyUSB0 (usb-sn:A12B, usb-loc:1-1.2)", so a user can
// copy either identity out of an error message and use it as a port name.
QString identity_text(const PortIdentity& p) {
    QStringList parts;
    if (!p.serial_number.isEmpty())
        parts << QStringLiteral("%1%2").arg(QLatin1String(USB_SERIAL_PREFIX), p.serial_number);
    if (!p.location.isEmpty())
        parts << QStringLiteral("%1%2").arg(QLatin1String(USB_LOCATION_PREFIX), p.location);
    return parts.isEmpty()
               ? p.name
               : QStringLiteral("%1 (%2)").arg(p.name, parts.join(QStringLiteral(", ")));
}

QString present(const QVector<PortIdentity>& ports) {
    if (ports.isEmpty())
        return QStringLiteral("no ports are present");
    QStringList names;
    for (const PortIdentity& p : ports)
        names << identity_text(p);
    return QStringLiteral("ports present: %1").arg(names.join(QStringLiteral("; ")));
}

} // namespace

bool names_port_by_identity(const QString& name) {
    return name.startsWith(QLatin1String(USB_SERIAL_PREFIX)) ||
           name.startsWith(QLatin1String(USB_LOCATION_PREFIX));
}

QString resolve_port_name(const QString& name, const QVector<PortIdentity>& ports) {
    if (!names_port_by_identity(name))
        return name;
    const bool by_serial = name.startsWith(QLatin1String(USB_SERIAL_PREFIX));
    // Drops the prefix: "usb-loc:1-1.2" loses 8 characters and leaves "1-1.2".
    const QString wanted =
        name.mid(by_serial ? int(qstrlen(USB_SERIAL_PREFIX)) : int(qstrlen(USB_LOCATION_PREFIX)));
    const QString what =
        by_serial ? QStringLiteral("USB serial number") : QStringLiteral("USB location");
    // Must come before the search: unknown serial numbers and locations are stored empty, so an
    // empty value would match those ports.
    if (wanted.isEmpty())
        throw SerialError(QStringLiteral("%1 names no %2").arg(name, what));
    // Collects every match instead of stopping at the first, because adapters can share a serial
    // number and picking one could open the wrong device. The comparison is exact, including case.
    QStringList matches;
    for (const PortIdentity& p : ports)
        if ((by_serial ? p.serial_number : p.location) == wanted)
            matches << p.name;
    if (matches.size() == 1)
        return matches.front();
    if (matches.isEmpty())
        throw SerialError(
            QStringLiteral("no port has %1 '%2'; %3").arg(what, wanted, present(ports)));
    // The count fills %1 first; the other three go in together, so a percent sign inside a serial
    // number isn't taken for a placeholder.
    throw SerialError(QStringLiteral("%1 ports have %2 '%3' (%4): name one by its device")
                          .arg(matches.size())
                          .arg(what, wanted, matches.join(QStringLiteral(", "))));
}

QString device_named(const QString& name, const QVector<PortIdentity>& ports) {
    QString device = name;
    if (names_port_by_identity(name)) {
        try {
            device = resolve_port_name(name, ports);
        } catch (const SerialError&) {
            return {};
        }
    }
    // Only a path is looked up: a registered name ("Simulator") is no file in the working folder.
    if (!device.contains(QLatin1Char('/')))
        return device;
    // Empty when the path doesn't exist, for instance after an unplug; the path is then returned
    // as given.
    const QString followed = QFileInfo(device).canonicalFilePath();
    return followed.isEmpty() ? device : followed;
}

QString usb_location_of(const QString& tty_name) {
    // /sys/class/tty/ttyUSB0/device leads into the USB device tree:
    // .../usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0; the last "bus-port[.port...]" element is the socket.
    const QString device =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(tty_name)).canonicalFilePath();
    if (device.isEmpty())
        return {};
    // Anchored at both ends, so "usb1" and the interface element "1-1.2:1.0" don't match.
    static const QRegularExpression usb_path(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    QString location;
    // Each match overwrites the one before: in the path above "1-1" is found first, then replaced
    // by the deeper "1-1.2". A device outside USB matches nothing and yields an empty string.
    for (const QString& part : device.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (usb_path.match(part).hasMatch())
            location = part;
    return location;
}
