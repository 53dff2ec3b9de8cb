#pragma once
// What is plugged in, beyond a device name that changes with every re-plug: each port's
// description, USB vendor and product id, serial number and physical location (the USB path,
// "1-1.2"), where the system knows them. A port may be named by that identity instead:
//   usb-sn:A12B     the port whose USB serial number is A12B
//   usb-loc:1-1.2   the port in that USB socket (stays with the socket, whatever is plugged in)
// resolved anew at each open, so a gang table stays bound to the same sockets across re-plugs.

#include <QString>
#include <QVector>
#include <optional>

struct PortIdentity {
    QString name;          // what open_port() takes: "/dev/ttyUSB0", a registered name
    QString description;   // "USB to UART bridge"; "" when unknown
    QString manufacturer;  // "" when unknown
    QString serial_number; // the USB serial number; "" when unknown
    QString location;      // the USB path; "" when unknown or not USB
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;
};

constexpr const char* USB_SERIAL_PREFIX = "usb-sn:";
constexpr const char* USB_LOCATION_PREFIX = "usb-loc:";

// Whether `name` names a port by identity (one of the prefixes above).
bool names_port_by_identity(const QString& name);

// The port of `ports` that `name` names: `name` itself unless it names a port by identity. Throws
// SerialError (port_refused) when no port or more than one has that identity, naming the ports
// present with their identities.
QString resolve_port_name(const QString& name, const QVector<PortIdentity>& ports);

// The device `name` stands for, as far as `ports` and the file system tell now: a name by identity
// resolved through `ports`, a path with its symbolic links followed (/dev/serial/by-id/... is
// the /dev/ttyUSB0 it points to), any other name as it is. "" when an identity names no port or
// several: opening it says why.
QString device_named(const QString& name, const QVector<PortIdentity>& ports);

// The USB path of a tty device ("ttyUSB0") from the system's device tree, or "".
QString usb_location_of(const QString& tty_name);
