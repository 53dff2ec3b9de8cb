#pragma once
// One socket of a station, on a thread of its own, for as long as the station runs: it looks for
// a board with the short presence probe (KelvoLoader::probe) every PROBE_PAUSE, and once one
// answers, hands it to a BoardJob with the presence probe on (which flashes, verifies, stamps and
// records it). Then it goes on probing until the board is gone (nothing answers, or the port
// itself went away with the board, or a chip of another serial number answers) before it looks
// for the next one: a board left in its socket is never taken twice.
//
// Everything it has to say is a BoardEvent on `event`: `answered` as soon as a board answers
// its probe, the board job's own events (its own `answered` among them), and an `empty` event
// whenever the socket is found vacant after holding something else (or at the start): exit code
// EMPTY_SOCKET when the port is there but no chip answered, PORT_ERROR with the port's own text
// when the port can't be opened (a board with its adapter on it was taken out, or the name is
// wrong). A vacant socket is never recorded.
//
// Stop: once the stop signal is cut short, a probe gives up within a wait slice and the thread
// ends; a board being flashed ends as interrupted, recorded as every attempt at a board is.

#include "cli/board_event.h"
#include "cli/command_line.h"
#include "plan/flash_plan.h"
#include "production/image_sources.h"
#include "session/stop_signal.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>

class ProductionSession;

class StationSocket : public QThread {
    Q_OBJECT
public:
    // Between one probe of a socket and the next: a board put in is taken within this and one
    // probe (about 1.1 s with the reset when nothing answers).
    static constexpr std::chrono::milliseconds PROBE_PAUSE{200};

    StationSocket(CommandLine command, FlashPlan plan, QVector<ImageSource> sources, QString port,
                  std::shared_ptr<ProductionSession> production,
                  std::shared_ptr<const StopSignal> stop, QObject* parent = nullptr);

signals:
    void event(const BoardEvent& event);

protected:
    void run() override;

private:
    enum class Presence { board, empty, no_port, stopped };
    struct Look {
        Presence presence = Presence::empty;
        QString detail; // no_port: the port's text
        QString serial; // board, when asked for: the chip's serial number ("" when refused)
    };
    // One probe; `with_serial`: a chip that answers is also asked for its serial number.
    Look look(bool with_serial = false) const;
    // Waits PROBE_PAUSE; false once the station is stopped.
    bool pause() const;
    // The board that answered, through its BoardJob; false when the job found the socket empty
    // after all. `chip_serial`: the chip's serial number when it said it.
    bool take_board(QString& chip_serial);
    void say_vacant(const Look& look);
    void say_empty(const QString& error, int code);
    void say(BoardEventBody body);

    const CommandLine command_;
    const FlashPlan plan_;
    const QVector<ImageSource> sources_;
    const QString port_;
    const std::shared_ptr<ProductionSession> production_;
    const std::shared_ptr<const StopSignal> stop_;
};
