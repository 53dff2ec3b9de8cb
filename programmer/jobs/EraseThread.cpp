/*
 * Runs the job on its own thread: run() turns whatever erase_all() throws into the error signal,
 * and the loader, local to erase_all(), is already destroyed when that signal goes out.
 */
#include "jobs/EraseThread.h"

#include "jobs/link_end.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"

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
    // Attached before connect(), so abandon() can cut short the connecting too.
    loader.ser().watch(abandoned_);
    loader.connect();
    loader.set_baudrate(baudrate);
    loader.erase(bootloader::FLASH_BASE, read_flash_size(loader));
    close_at_first_rate(loader);
    emit erase_progress_signal(100);
}
