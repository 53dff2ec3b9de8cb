/*
 * Creates the session and rewords one kind of failure on its way out.
 */
#include "jobs/link_open.h"

#include <utility>

std::unique_ptr<BoardSession> open_board_session(const QString& port,
                                                 std::shared_ptr<const StopSignal> stop) {
    try {
        return std::make_unique<BoardSession>(port, std::move(stop));
    } catch (const SerialError& e) {
        // The bare throw keeps the original exception, so DownloadThread::run() can still tell a
        // stop from a failure.
        if (e.kind() != FailureKind::port_refused)
            throw;
        throw SerialError(port + QStringLiteral(": ") + e.text(), e.kind());
    }
}
