#pragma once
// Listing and opening serial ports by name: the one place that decides what a port name means.
//
// Names resolve in this order:
// 1. in-process ports registered with VirtualPortRegistration (the application's demo port, a
//    test's simulated chip);
// 2. real serial ports, opened with QSerialPort.
// The facility knows nothing of what stands behind a registered name: whoever registers it
// supplies the opener.
//
// All functions here are thread-safe: the GUI thread lists ports while a job thread opens one.

#include "serial/SerialPort.h"
#include "serial/port_identity.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// Device names of the ports present: real ports as the system lists them, then the registered
// in-process ports in registration order.
QStringList list_ports();
// The same ports with what the system knows of each (serial/port_identity.h).
QVector<PortIdentity> list_port_identities();

// Opens the named port at `baudrate` with the given read timeout, 8N1, no flow control. A name by
// identity (usb-sn:..., usb-loc:...) is resolved through list_port_identities() first. Throws
// SerialError with the facility's text when it can't, or when the identity names no port or
// several.
std::unique_ptr<SerialPort> open_port(const QString& name, int baudrate,
                                      std::chrono::milliseconds read_timeout);

// Makes a port for an in-process port name.
using PortOpener =
    std::function<std::unique_ptr<SerialPort>(int baudrate, std::chrono::milliseconds)>;

// While alive, `name` is listed by list_ports() and opened through `opener` by open_port().
// Registering a name that is already registered throws std::logic_error.
class VirtualPortRegistration {
public:
    VirtualPortRegistration(const QString& name, PortOpener opener);
    // As above, listed with `identity` (its name is `name`): a stand-in for a USB adapter.
    VirtualPortRegistration(const QString& name, PortOpener opener, PortIdentity identity);
    ~VirtualPortRegistration();
    VirtualPortRegistration(const VirtualPortRegistration&) = delete;
    VirtualPortRegistration& operator=(const VirtualPortRegistration&) = delete;

    const QString& name() const { return name_; }

private:
    QString name_;
};
