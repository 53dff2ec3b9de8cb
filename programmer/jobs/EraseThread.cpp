/*
 * Runs one whole-flash erase on its own thread and turns the result into a signal: run() catches
 * whatever erase_all() throws and emits its text, so no exception leaves the thread.
 */
#include "jobs/EraseThread.h"

#include "jobs/link_end.h"
#include "jobs/link_open.h"
#include <exception>

EraseThread::EraseThread(QString com, int baud, QObject* parent, ConnectSettings connect)
    : QThread(parent), port(std::move(com)), baudrate(baud), connect_settings(std::move(connect)) {}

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
    // Local to this function, so when a step below throws, the session is destroyed during
    // unwinding, before run() emits the error.
    const std::unique_ptr<BoardSession> opened = open_board_session(port, stop_);
    BoardSession& session = *opened;
    session.connect(connect_settings);
    session.switch_rate(baudrate);
    session.erase_all();
    close_at_first_rate(session);
    emit erase_progress_signal(100);
}
