#include "demo/demo_port.h"

#include "bootloader_protocol.h"
#include "chipsim/SimulatedChip.h"
#include "chipsim/flash_file.h"

#include <mutex>

namespace {

// The chip behind one registration, made at the first open so that an unusable file is reported
// where the user sees it: as the error of the click that opened the port.
struct DemoChip {
    std::mutex mutex;
    QString file;
    std::shared_ptr<SimulatedChip> chip;
};

std::unique_ptr<SerialPort> open_demo(DemoChip& demo, int baudrate,
                                      std::chrono::milliseconds read_timeout) {
    std::shared_ptr<SimulatedChip> chip;
    {
        std::lock_guard<std::mutex> lock(demo.mutex);
        if (!demo.chip) {
            SimulatedChipConfig config;
            config.flash_file = demo.file;
            // The file is the chip: a 128 KiB one for a 128 KiB file (any other size is refused).
            const std::optional<qint64> size = flash_file_size(demo.file);
            if (size && *size == bootloader::FLASH_SIZE_SMALL)
                config.config_register = 0;
            config.serial_number.clear(); // the one kept beside the flash file, or a fresh one
            config.keep_wire_log = false; // a long session would keep every image it sent
            // A user trying the program sees the time a board takes; tests keep virtual time.
            config.real_time = qEnvironmentVariableIsEmpty(SIMULATOR_VIRTUAL_TIME_ENV_VAR);
            demo.chip = SimulatedChip::create(config);
        }
        chip = demo.chip;
    }
    return chip->open(baudrate, read_timeout);
}

} // namespace

QString demo_port_name() {
    return QStringLiteral("Simulator");
}

std::unique_ptr<VirtualPortRegistration> register_demo_port() {
    const QString file = qEnvironmentVariable(SIMULATOR_ENV_VAR);
    if (file.isEmpty())
        return nullptr;
    auto demo = std::make_shared<DemoChip>();
    demo->file = file;
    // Said beside the name in port lists, so the simulated chip is not mistaken for a board.
    PortIdentity identity;
    identity.description = QStringLiteral("simulated KX3310, flash in %1").arg(file);
    return std::make_unique<VirtualPortRegistration>(
        demo_port_name(),
        [demo](int baudrate, std::chrono::milliseconds read_timeout) {
            return open_demo(*demo, baudrate, read_timeout);
        },
        identity);
}
