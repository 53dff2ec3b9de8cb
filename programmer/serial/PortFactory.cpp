/*
 * Lists serial ports and opens one by name, combining the system's ports with in-process ones held
 * in a mutex-guarded registry shared by the whole process. A registration object adds its entry
 * when built and removes it when destroyed. Listing appends those entries after the real ports,
 * while opening searches them first and falls back to a real port. A name by identity is turned
 * into a device name through a fresh listing before that search.
 */
#include "serial/PortFactory.h"

#include "serial/QtSerialPort.h"

#include <QSerialPortInfo>
#include <QVector>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct Registered {
    QString first; // the name
    PortOpener second;
    PortIdentity identity;
};

struct Registry {
    std::mutex mutex;
    std::vector<Registered> ports; // in registration order
};

// Built on first use, so a registration made during static initialisation finds it ready, and it
// outlives static registrations because it was complete before them.
Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

QStringList list_ports() {
    QStringList names;
    for (const PortIdentity& p : list_port_identities())
        names << p.name;
    return names;
}

QVector<PortIdentity> list_port_identities() {
    QVector<PortIdentity> ports;
    // The system's listing goes through libudev, whose shared state is not safe for two threads
    // at once; the boards of a gang resolve their identities in parallel, so they take turns.
    static std::mutex system_listing;
    std::unique_lock<std::mutex> listing(system_listing);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortIdentity p;
#ifdef Q_OS_WIN
        p.name = info.portName();
#else
        p.name = info.systemLocation();
        p.location = usb_location_of(info.portName());
#endif
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serial_number = info.serialNumber();
        if (info.hasVendorIdentifier())
            p.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.product_id = info.productIdentifier();
        ports << p;
    }
    // Released before the registry's mutex is taken, so the two locks never nest and need no
    // order.
    listing.unlock();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.ports)
        ports << entry.identity;
    return ports;
}

std::unique_ptr<SerialPort> open_port(const QString& given, int baudrate,
                                      std::chrono::milliseconds read_timeout) {
    // Resolved before the lock below: list_port_identities() takes the same non-recursive mutex
    // and would deadlock inside it.
    const QString name =
        names_port_by_identity(given) ? resolve_port_name(given, list_port_identities()) : given;
    // Copied under the lock but called after it, so a slow opener holds up no other thread and may
    // use the registry itself.
    PortOpener opener;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& entry : r.ports) {
            if (entry.first == name)
                opener = entry.second;
        }
    }
    if (opener)
        return opener(baudrate, read_timeout);
    return std::make_unique<QtSerialPort>(name, baudrate, read_timeout);
}

VirtualPortRegistration::VirtualPortRegistration(const QString& name, PortOpener opener)
    : VirtualPortRegistration(name, std::move(opener), PortIdentity{name, {}, {}, {}, {}, {}, {}}) {
}

VirtualPortRegistration::VirtualPortRegistration(const QString& name, PortOpener opener,
                                                 PortIdentity identity)
    : name_(name) {
    // Listing and lookup must agree: a name resolved from this identity is then searched for among
    // the registered names.
    identity.name = name;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Check and insertion share one lock, so two threads can't both register a name. A throw here
    // means the destructor never runs, which leaves the earlier holder's entry in place.
    for (const auto& entry : r.ports) {
        if (entry.first == name)
            throw std::logic_error("port name registered twice: " + name.toStdString());
    }
    r.ports.push_back({name, std::move(opener), std::move(identity)});
}

VirtualPortRegistration::~VirtualPortRegistration() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.ports.begin(); it != r.ports.end(); ++it) {
        if (it->first == name_) {
            r.ports.erase(it);
            break;
        }
    }
}
