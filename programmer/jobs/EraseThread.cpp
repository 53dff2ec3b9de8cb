#include "jobs/EraseThread.h"

#include "kelvo_loader.h"

#include <exception>

EraseThread::EraseThread(QString com, int baud, QObject* parent)
    : QThread(parent), port(std::move(com)), baudrate(baud) {}

void EraseThread::run() {
    try {
        erase_all();
    } catch (const std::exception& e) {
        emit erase_error_signal(QString::fromStdString(e.what()));
    } catch (...) {
        emit erase_error_signal(QStringLiteral("Unknown error"));
    }
}

void EraseThread::erase_all() {
    KelvoLoader loader(port);
    loader.ser().watch(abandoned_);
    loader.connect();
    loader.set_baudrate(baudrate);
    const uint32_t chip_cfg = loader.read_reg(bootloader::CHIP_CFG_REGISTER);
    loader.erase(bootloader::FLASH_BASE, bootloader::flash_size_for_config(chip_cfg));
    loader.ser().close();
    emit erase_progress_signal(100);
}
