#pragma once
// The work of one command on one board, on a thread of its own: it opens the board's port, owns
// its loader for the whole run, and reports every step as a BoardEvent. Several run side by side
// when a command names several ports; a failure on one board never touches another.
//
// Every job ends with exactly one `finished`, `failed` or (with the presence probe) `empty`
// event, emitted after its port is closed.
// Its work runs through one board session (session/board_session.h). It stops between frames once
// its stop signal is asked for, and a wait for the chip gives up once that is cut short; it fails
// with "Interrupted while connecting" (nothing asked of the chip yet) or "Interrupted", reporting
// how far each image got.
//
// With --retries a board whose link failed is tried again from the reset, and every attempt but
// the last ends in a `retrying` event. With a production session every attempt is recorded before
// its last event; when the session stamps, the plan's last image is the board's serial number.

#include "cli/board_event.h"
#include "cli/command_line.h"
#include "plan/flash_plan.h"
#include "production/image_sources.h"
#include "session/stop_signal.h"

#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

class ProductionSession;

class BoardJob : public QThread {
    Q_OBJECT
public:
    // `plan` (write, verify) is already read and checked, and the same for every board. Once
    // `stop` is asked for, the board stops between frames; once it is cut short, any wait of the
    // board's port ends within a slice.
    BoardJob(CommandLine command, FlashPlan plan, QString port,
             std::shared_ptr<const StopSignal> stop, QObject* parent = nullptr);

    // Held by a job while it emits and by the receiver while it reads an event. Qt's queued
    // delivery already orders the two, but through locks ThreadSanitizer can't see; this makes
    // the order visible to it. Never held for longer than one emit or one event's handling.
    static std::mutex& event_order();

    // Before start(): record every attempt in `production`, and stamp when it stamps.
    void set_production(std::shared_ptr<ProductionSession> production) {
        production_ = std::move(production);
    }
    // Before start(): the file each image of the plan came from, in the plan's order, for the
    // records (production/image_sources.h).
    void set_image_sources(QVector<ImageSource> sources) { sources_ = std::move(sources); }
    // Before start(): look for the chip with the short presence probe (KelvoLoader::probe) before
    // the first attempt, for a socket that may be empty (a gang, a station). Nothing answering
    // ends the job with an `empty` event and no record; an answer is an `answered` event, and
    // the probe's sync is the attempt's connect. Stopped before anything answered, the job fails
    // as interrupted while connecting, with no record: no board was seen.
    void set_presence_probe(bool probe) { presence_probe_ = probe; }

signals:
    void event(const BoardEvent& event);

protected:
    void run() override;

private:
    class Work;
    const CommandLine command_;
    const FlashPlan plan_;
    const QString port_;
    const std::shared_ptr<const StopSignal> stop_;
    std::shared_ptr<ProductionSession> production_;
    QVector<ImageSource> sources_;
    bool presence_probe_ = false;
};
