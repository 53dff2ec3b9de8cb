#pragma once
// Listing and opening serial ports by name: the one place that decides what a port name means.
//
// Names resolve in this order:
// 1. in-process ports registered with VirtualPortRegistration (tests put a simulated chip here);
// 2. the demo port DEMO_PORT_NAME, offered only while the environment variable KELVO_SIMULATOR
//    names a file: a simulated chip whose flash is kept in that file (created 0xFF-filled when
//    missing, written back after every erase and program so it persists between runs). One such
//    chip lives per process, so its option words and rate survive closing and reopening the port,
//    as a real chip's would. It takes the time a real line and chip take (ChipTiming), in real
//    time, so progress, "Downloading" and Stop can be seen; with KELVO_SIMULATOR_VIRTUAL_TIME set
//    to anything, that time passes on its virtual clock instead (tests);
// 3. real serial ports, opened with QSerialPort.
// Without KELVO_SIMULATOR and without registrations only real ports are listed and opened.
//
// All functions here are thread-safe: the GUI thread lists ports while a job thread opens one.

#include "serial/SerialPort.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

// Name of the demo port offered when KELVO_SIMULATOR is set.
QString demo_port_name();
// Environment variable naming the demo chip's flash file.
constexpr const char* SIMULATOR_ENV_VAR = "KELVO_SIMULATOR";
// Environment variable that keeps the demo chip's time virtual.
constexpr const char* SIMULATOR_VIRTUAL_TIME_ENV_VAR = "KELVO_SIMULATOR_VIRTUAL_TIME";

// Device names of the ports present, in this order: real ports as the system lists them, then the
// registered in-process ports in registration order, then the demo port if enabled.
QStringList list_ports();

// Opens the named port at `baudrate` with the given read timeout, 8N1, no flow control. Throws
// SerialError with the facility's text when it can't.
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
    ~VirtualPortRegistration();
    VirtualPortRegistration(const VirtualPortRegistration&) = delete;
    VirtualPortRegistration& operator=(const VirtualPortRegistration&) = delete;

    const QString& name() const { return name_; }

private:
    QString name_;
};
