#pragma once
// What a station shows while it runs, on the main thread, from its sockets' events
// (cli/station_socket.h): a table of the sockets (empty, no port, flashing, OK with the serial
// numbers, failed with the reason) and the line's yield. On a terminal the table is redrawn in
// place below the lines of what happened; on a pipe each change is one line. With --json each
// change is a `socket` event, each board's end also a `yield` event, beside the boards' own
// events; the end is a `station_stopped` event.
//
// The yield counts boards as the records do: a board is a chip (by its serial), as its latest
// run left it, so a board that failed and then passed counts once, as passed.

#include "cli/board_event.h"
#include "cli/reporter.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <memory>

class StationView {
public:
    StationView(Console& console, bool json, bool quiet, const SpanList& images,
                const QStringList& ports);
    ~StationView();

    void event(const BoardEvent& event);
    // Once every socket has stopped; `exit_code` is the station's.
    void stopped(int exit_code);

    // Boards as the yield counts them, by their latest end.
    int boards() const { return static_cast<int>(latest_.size()); }
    int passed() const;
    // The highest exit code of the boards' latest ends, 0 when every one passed.
    int worst_board_code() const;
    bool interrupted_a_board() const { return interrupted_; }

private:
    enum class State { starting, empty, no_port, flashing, ok, failed };
    struct Socket {
        State state = State::starting;
        QString serial;      // the chip's
        qint64 stamped = -1; // its serial number
        QString detail;      // failed: the reason; no_port: the port's text
        QString image;       // flashing: the image in hand and how far
        QElapsedTimer since_answer;
        double answer_to_record = -1; // seconds from the probe's answer to the board's last event
    };
    struct Latest {
        bool ok = false;
        int exit_code = 0;
    };

    // `end`: the board's last event, for the states it ends in (ok, failed, empty, no port).
    void set_state(const QString& port, Socket& socket, State state,
                   const board_events::BoardEnd& end = {});
    void count_board(const QString& port, const board_events::BoardEnd& end, bool ok);
    void say(const QString& line, bool error);
    void redraw(const QStringList& above = {});
    QString row(const QString& port, const Socket& socket) const;
    QString yield_text() const;
    void print_json(const QJsonObject& object);

    Console& console_;
    const bool json_;
    const bool quiet_;
    const bool live_;
    const SpanList images_;
    const QStringList ports_;
    std::unique_ptr<Reporter> board_json_;
    QMap<QString, Socket> sockets_;
    QMap<QString, Latest> latest_; // by chip serial, or port and count when the chip gave none
    int unnamed_ = 0;
    bool interrupted_ = false;
    int drawn_ = 0; // table lines on screen under the cursor's row
};
