#include "serial/PortFactory.h"

#include "serial/QtSerialPort.h"

#include <QSerialPortInfo>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<QString, PortOpener>> ports; // in registration order
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

QStringList list_ports() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names << info.portName();
#else
        names << info.systemLocation();
#endif
    }
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& entry : r.ports)
            names << entry.first;
    }
    return names;
}

std::unique_ptr<SerialPort> open_port(const QString& name, int baudrate,
                                      std::chrono::milliseconds read_timeout) {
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
    : name_(name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.ports) {
        if (entry.first == name)
            throw std::logic_error("port name registered twice: " + name.toStdString());
    }
    r.ports.emplace_back(name, std::move(opener));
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
