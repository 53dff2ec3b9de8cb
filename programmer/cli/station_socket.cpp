#include "cli/station_socket.h"

#include "cli/board_job.h"
#include "cli/exit_codes.h"
#include "session/board_session.h"
#include "trace/TraceWriter.h"

#include <optional>
#include <thread>

StationSocket::StationSocket(CommandLine command, FlashPlan plan, QVector<ImageSource> sources,
                             QString port, std::shared_ptr<ProductionSession> production,
                             std::shared_ptr<const StopSignal> stop, QObject* parent)
    : QThread(parent), command_(std::move(command)), plan_(std::move(plan)),
      sources_(std::move(sources)), port_(std::move(port)), production_(std::move(production)),
      stop_(std::move(stop)) {}

void StationSocket::run() {
    std::optional<trace::ThreadLabel> label;
    if (command_.ports.size() > 1)
        label.emplace(port_.toLocal8Bit());
    std::optional<Look> said; // the vacancy last reported
    while (!stop_->stop_requested()) {
        const Look now = look();
        if (now.presence == Presence::stopped)
            return;
        if (now.presence != Presence::board) {
            if (!said || said->presence != now.presence || said->detail != now.detail) {
                say_vacant(now);
                said = now;
            }
            if (!pause())
                return;
            continue;
        }
        said.reset();
        say(board_events::Answered{});
        QString done_serial;
        if (!take_board(done_serial))
            continue; // gone before its job looked: the job said so, nothing recorded
        // The board stays until nothing answers any more (or another chip answers: a board
        // swapped between two probes): only then the next one.
        for (;;) {
            if (!pause())
                return;
            const Look after = look(!done_serial.isEmpty());
            if (after.presence == Presence::stopped)
                return;
            if (after.presence != Presence::board) {
                say_vacant(after);
                said = after;
                break;
            }
            if (!after.serial.isEmpty() && after.serial != done_serial)
                break;
        }
    }
}

StationSocket::Look StationSocket::look(bool with_serial) const {
    try {
        BoardSession session(port_, stop_);
        if (!session.probe(command_.connect))
            return {Presence::empty, {}, {}};
        Look found{Presence::board, {}, {}};
        if (with_serial) {
            try {
                found.serial = serial_text(session.loader().read_sn());
            } catch (const CmdException& e) {
                if (e.kind() != FailureKind::refused)
                    throw;
            }
        }
        session.finish(false); // a strapped chip found at another rate goes back to the first
        return found;
    } catch (const SerialError& e) {
        if (e.is_cancelled() || stop_->stop_requested())
            return {Presence::stopped, {}, {}};
        return {Presence::no_port, QString::fromStdString(e.what()), {}};
    } catch (const CmdException&) {
        // An answer that was no answer (spoilt on the way back): not a board to take yet.
        return {Presence::empty, {}, {}};
    }
}

bool StationSocket::pause() const {
    const auto until = std::chrono::steady_clock::now() + PROBE_PAUSE;
    while (!stop_->stop_requested()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, SerialPort::CANCEL_SLICE));
    }
    return false;
}

bool StationSocket::take_board(QString& chip_serial) {
    BoardJob job(command_, plan_, port_, stop_);
    job.set_production(production_);
    job.set_image_sources(sources_);
    job.set_presence_probe(true);
    std::mutex ends;
    bool empty = false;
    // Runs on the job's thread inside its emit, which already holds the event order. All of it
    // under `ends`, which this thread takes once the job is over: QThread::wait() orders the two
    // threads through locks ThreadSanitizer can't see.
    QObject::connect(
        &job, &BoardJob::event, &job,
        [&](const BoardEvent& e) {
            std::lock_guard<std::mutex> lock(ends);
            empty = e.is<board_events::Empty>();
            const QString serial = chip_serial_of(e);
            if (!serial.isEmpty())
                chip_serial = serial;
            emit event(e);
        },
        Qt::DirectConnection);
    job.start();
    job.wait();
    std::lock_guard<std::mutex> lock(ends);
    return !empty;
}

void StationSocket::say_vacant(const Look& look) {
    if (look.presence == Presence::no_port)
        say_empty(QStringLiteral("no port: %1").arg(look.detail), exit_code::PORT_ERROR);
    else
        say_empty(QStringLiteral("empty"), exit_code::EMPTY_SOCKET);
}

void StationSocket::say_empty(const QString& error, int code) {
    board_events::Empty empty;
    empty.error = error;
    empty.exit_code = code;
    say(std::move(empty));
}

void StationSocket::say(BoardEventBody body) {
    const BoardEvent e{port_, std::move(body)};
    std::lock_guard<std::mutex> order(BoardJob::event_order());
    emit event(e);
}
