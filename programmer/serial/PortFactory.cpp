/*
 * Resolves port names against a process-wide registry, the simulator's environment variable and
 * the system's serial ports. Registrations add and remove openers in the registry, which
 * list_ports and open_port consult under its mutex. Ports are opened only after that lock is
 * released, from a copied opener or a shared pointer to the demo chip.
 */
#include "serial/PortFactory.h"

#include "chipsim/SimulatedChip.h"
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
    // The demo chip, created on first open and kept for the process's life, keyed by its file.
    std::shared_ptr<SimulatedChip> demo_chip;
    QString demo_file;
};

Registry& registry() {
    // A local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static Registry instance;
    return instance;
}

QString simulator_file() {
    return qEnvironmentVariable(SIMULATOR_ENV_VAR);
}

std::unique_ptr<SerialPort> open_demo_port(const QString& file, int baudrate,
                                           std::chrono::milliseconds read_timeout) {
    std::shared_ptr<SimulatedChip> chip;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Reopening with the same file reuses the chip and its state; a changed file name replaces
        // it.
        if (!r.demo_chip || r.demo_file != file) {
            SimulatedChipConfig config;
            config.flash_file = file;
            config.keep_wire_log = false;
            // A user trying the program sees the time a board takes; tests keep virtual time.
            config.real_time = qEnvironmentVariableIsEmpty(SIMULATOR_VIRTUAL_TIME_ENV_VAR);
            // Both fields change only after create returns, so if it throws, the registry keeps
            // its earlier chip and file name together.
            r.demo_chip = SimulatedChip::create(config);
            r.demo_file = file;
        }
        // This copy shares ownership, so the chip outlives the lock even if another thread
        // replaces the registry's one before open is called.
        chip = r.demo_chip;
    }
    return chip->open(baudrate, read_timeout);
}

} // namespace

QString demo_port_name() {
    // Short enough to read in full in the window's narrow port box.
    return QStringLiteral("Simulator");
}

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
    // A variable set to an empty string counts as unset.
    if (!simulator_file().isEmpty())
        names << demo_port_name();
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
    // Called without the mutex, which is not recursive: an opener that lists or opens ports itself
    // would otherwise deadlock.
    if (opener)
        return opener(baudrate, read_timeout);
    const QString file = simulator_file();
    if (!file.isEmpty() && name == demo_port_name())
        return open_demo_port(file, baudrate, read_timeout);
    // Any name not matched above is taken as a real port, including the demo name while the
    // simulator is off.
    return std::make_unique<QtSerialPort>(name, baudrate, read_timeout);
}

VirtualPortRegistration::VirtualPortRegistration(const QString& name, PortOpener opener)
    : name_(name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A throw here leaves the object unconstructed, so its destructor does not run and the
    // existing registration of that name stays.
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
            // Names are unique, so one removal is enough, and erase has invalidated the iterator
            // the loop would advance.
            break;
        }
    }
}
