/*
 * Keeps the state of each socket and the yield of the station, and shows both as JSON lines, as a
 * table redrawn in place on a terminal, or as plain lines. event() updates the socket and the
 * counts, set_state() decides whether a change is worth output, row() words it, and say() and
 * redraw() write it. latest_ holds one result per board and feeds both the yield and the exit
 * code. Nothing here takes a lock, so calls must not overlap; stopped() comes last.
 */
#include "cli/station_view.h"

#include "cli/exit_codes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

// The names are indexed by the value of State, so their order must follow the enum and `state`
// must be 0 to 5: 3 gives "flashing".
QString state_name(int state) {
    static const char* const names[] = {"starting", "empty", "no_port", "flashing", "ok", "failed"};
    return QString::fromLatin1(names[state]);
}

} // namespace

StationView::StationView(Console& console, bool json, bool quiet, const SpanList& images,
                         const QStringList& ports)
    : console_(console), json_(json), quiet_(quiet), live_(console.terminal && !json && !quiet),
      images_(images), ports_(ports) {
    for (const QString& p : ports)
        sockets_[p] = Socket{};
    // board_json_ exists in JSON mode only; event() tests the pointer before it forwards a board's
    // own events.
    if (json_) {
        board_json_ = make_json_reporter(console_);
        board_json_->begin(Command::write, images_, ports.size());
    } else if (!quiet_) {
        // On a terminal this say() also draws the first table, below the line.
        say(QStringLiteral("station: %1 sockets; put a board in any of them, Ctrl-C to end")
                .arg(ports.size()),
            false);
    }
}

StationView::~StationView() = default;

void StationView::event(const BoardEvent& e) {
    using namespace board_events;
    Socket& s = sockets_[e.port];
    if (e.is<Started>())
        return; // a board's job looks before it says anything worth showing
    if (e.is<Answered>()) {
        // Taking the second Answered as a new board would restart since_answer, and the time shown
        // would leave out what passed between the two.
        if (s.state == State::flashing)
            return; // the board's job looking again at the board the socket found
        // The previous board's data goes before the row is shown again. -1 means "not known" for
        // the stamp and the time, so 0 remains a valid value.
        s.serial.clear();
        s.stamped = -1;
        s.detail.clear();
        s.image.clear();
        s.since_answer.start();
        s.answer_to_record = -1;
        set_state(e.port, s, State::flashing);
        return;
    }
    // Has to come before board_end(), which accepts Empty too: an empty socket would otherwise be
    // counted as a failed board.
    if (const auto* empty = e.as<Empty>()) {
        set_state(e.port, s,
                  empty->exit_code == exit_code::PORT_ERROR ? State::no_port : State::empty,
                  *empty);
        return;
    }
    if (const auto* connected = e.as<Connected>()) {
        s.serial = connected->serial;
    } else if (const auto* stamped = e.as<Stamped>()) {
        s.stamped = stamped->serial;
    } else if (const auto* progress = e.as<Progress>()) {
        if (progress->image >= 0 && progress->image < images_.size()) {
            const ImageSpan& image = images_[progress->image];
            const qint64 size = static_cast<qint64>(image.size);
            // Skipped bytes count as done: 300 written and 200 skipped of 1000 give 50 %. The
            // division rounds down, and an image of size 0 shows 100 %.
            const qint64 done = progress->written + progress->skipped;
            const QString text =
                QStringLiteral("%1 %2 %").arg(image.name).arg(size > 0 ? done * 100 / size : 100);
            // Progress redraws the table only when the image or its whole percent changes, not for
            // every event.
            if (text != s.image) {
                s.image = text;
                if (live_)
                    redraw();
            }
        }
    } else if (const BoardEnd* end = board_end(e)) {
        const bool ok = e.is<Finished>();
        if (s.since_answer.isValid())
            s.answer_to_record = static_cast<double>(s.since_answer.nsecsElapsed()) / 1e9;
        s.serial = end->serial;
        s.stamped = end->stamped_serial;
        s.detail = ok ? QString() : end->error;
        // Stays set even when later boards pass; run_station() then returns INTERRUPTED instead of
        // the worst board code.
        if (end->exit_code == exit_code::INTERRUPTED)
            interrupted_ = true;
        // Counted before set_state(), because the table drawn there already contains the yield
        // row. In JSON mode the order is the board's own event, the socket line, then the yield.
        count_board(e.port, *end, ok);
        if (board_json_)
            board_json_->board_event(e);
        set_state(e.port, s, ok ? State::ok : State::failed, *end);
        if (json_)
            print_json({{QStringLiteral("event"), QStringLiteral("yield")},
                        {QStringLiteral("boards"), boards()},
                        {QStringLiteral("passed"), passed()},
                        {QStringLiteral("failed"), boards() - passed()},
                        {QStringLiteral("yield"),
                         boards() > 0 ? QJsonValue(100.0 * passed() / boards()) : QJsonValue()}});
        else if (!quiet_ && !live_)
            say(yield_text(), false);
        return;
    }
    // Connected, Stamped and Progress arrive here as well: their branches only update the socket
    // and don't return.
    if (board_json_)
        board_json_->board_event(e);
}

void StationView::set_state(const QString& port, Socket& s, State state,
                            const board_events::BoardEnd& e) {
    // Must be worked out before s.detail is replaced below. A port that stays closed is reported
    // again only when its error text changes.
    const bool changed = s.state != state || (state == State::no_port && s.detail != e.error);
    if (state == State::no_port)
        s.detail = e.error;
    if (!changed && state != State::ok && state != State::failed)
        return;
    s.state = state;
    if (json_) {
        QJsonObject o{{QStringLiteral("event"), QStringLiteral("socket")},
                      {QStringLiteral("port"), port},
                      {QStringLiteral("state"), state_name(static_cast<int>(state))}};
        if (state == State::no_port)
            o.insert(QStringLiteral("error"), s.detail);
        if (state == State::ok || state == State::failed) {
            o.insert(QStringLiteral("serial"), s.serial);
            if (s.stamped >= 0)
                o.insert(QStringLiteral("stamped_serial"), s.stamped);
            o.insert(QStringLiteral("exit_code"), e.exit_code);
            if (state == State::failed)
                o.insert(QStringLiteral("error"), s.detail);
            if (!e.record_place.isEmpty())
                o.insert(QStringLiteral("record"), e.record_place);
            if (s.answer_to_record >= 0)
                o.insert(QStringLiteral("seconds_from_answer"), s.answer_to_record);
        }
        print_json(o);
        return;
    }
    // row() starts with the padded port name, which is cut off here and replaced by a colon: with
    // ports COM3 and COM12, "COM3   empty" becomes "COM3: empty".
    const QString text =
        QStringLiteral("%1: %2").arg(port, row(port, s).mid(port.size()).trimmed());
    // A failure is printed even when quiet. On a terminal, OK and FAILED lines are written above
    // the table and stay there, while other changes only redraw the rows.
    if (state == State::failed)
        say(text, true);
    else if (!quiet_ && (!live_ || state == State::ok))
        say(text, false);
    else if (live_)
        redraw();
}

// Keyed by chip serial, so a board flashed again replaces its earlier result: A fails, B passes, A
// passes makes 2 boards, 2 passed. A board without a serial gets a fresh key such as "COM3#1" each
// time and never replaces another.
void StationView::count_board(const QString& port, const board_events::BoardEnd& e, bool ok) {
    const QString key =
        e.serial.isEmpty() ? QStringLiteral("%1#%2").arg(port).arg(++unnamed_) : e.serial;
    latest_[key] = Latest{ok, e.exit_code};
}

int StationView::passed() const {
    return static_cast<int>(
        std::count_if(latest_.begin(), latest_.end(), [](const Latest& l) { return l.ok; }));
}

int StationView::worst_board_code() const {
    int worst = exit_code::OK;
    for (const Latest& l : latest_)
        worst = std::max(worst, l.exit_code);
    return worst;
}

QString StationView::yield_text() const {
    // Also keeps the division below from running with no boards. Two passed of three gives "yield:
    // 3 boards, 2 passed, 1 failed (66.7 %)".
    if (boards() == 0)
        return QStringLiteral("yield: no board yet");
    return QStringLiteral("yield: %1 %2, %3 passed, %4 failed (%5 %)")
        .arg(boards())
        .arg(boards() == 1 ? QStringLiteral("board") : QStringLiteral("boards"))
        .arg(passed())
        .arg(boards() - passed())
        .arg(100.0 * passed() / boards(), 0, 'f', 1);
}

QString StationView::row(const QString& port, const Socket& s) const {
    QString state;
    switch (s.state) {
    case State::starting:
        state = QStringLiteral("looking");
        break;
    case State::empty:
        state = QStringLiteral("empty");
        break;
    case State::no_port:
        state = QStringLiteral("empty (%1)").arg(s.detail);
        break;
    case State::flashing:
        // The serial is empty until Connected and the image until the first Progress; trimmed()
        // removes the space that is left over then.
        state = QStringLiteral("flashing %1%2")
                    .arg(s.serial.isEmpty() ? QString() : s.serial + QLatin1Char(' '), s.image)
                    .trimmed();
        break;
    case State::ok:
    case State::failed: {
        const QString who =
            (s.serial.isEmpty() ? QStringLiteral("chip serial unknown") : s.serial) +
            (s.stamped >= 0 ? QStringLiteral(" #%1").arg(s.stamped) : QString());
        state = s.state == State::ok ? QStringLiteral("OK %1").arg(who)
                                     : QStringLiteral("FAILED %1: %2").arg(who, s.detail);
        if (s.answer_to_record >= 0)
            state += QStringLiteral(" in %1 s").arg(s.answer_to_record, 0, 'f', 2);
        state += QStringLiteral("; take the board out");
        break;
    }
    }
    // The states line up in one column, two spaces after the longest port name.
    int width = 0;
    for (const QString& p : ports_)
        width = std::max(width, static_cast<int>(p.size()));
    return port.leftJustified(width + 2) + state;
}

void StationView::say(const QString& line, bool error) {
    if (error) {
        // The table is erased and flushed before the error goes to the other stream. drawn_
        // becomes 0 so that the redraw afterwards doesn't move up over the error line.
        if (live_ && drawn_ > 0) {
            console_.out << QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_);
            console_.out.flush();
            drawn_ = 0;
        }
        console_.err << line << QLatin1Char('\n');
        console_.err.flush();
        if (live_)
            redraw();
        return;
    }
    if (quiet_)
        return;
    if (live_) {
        redraw({line});
        return;
    }
    console_.out << line << QLatin1Char('\n');
    console_.out.flush();
}

// Moves the cursor up over the old table and writes `above` and the new table in its place. With
// two ports the table has 3 rows: one line above means 3 up, 4 lines written, and drawn_ is 3
// again. The row count is fixed by ports_, so no old row is left below.
void StationView::redraw(const QStringList& above) {
    QString s;
    if (drawn_ > 0)
        s += QStringLiteral("\x1b[%1A").arg(drawn_);
    for (const QString& line : above)
        s += QStringLiteral("\r\x1b[2K") + line + QLatin1Char('\n');
    QStringList table;
    for (const QString& p : ports_)
        table << row(p, sockets_.value(p));
    table << yield_text();
    const int columns = console_.columns ? console_.columns() : 0;
    // One column is left free so that a row can't wrap: a wrapped row takes two screen lines, and
    // the next redraw would move up too few. A width of 80 leaves 79 characters.
    const int room = std::max(1, (columns > 0 ? columns : 80) - 1);
    for (const QString& line : table)
        s += QStringLiteral("\r\x1b[2K") + line.left(room) + QLatin1Char('\n');
    drawn_ = static_cast<int>(table.size());
    console_.out << s;
    console_.out.flush();
}

void StationView::stopped(int exit_code) {
    if (json_) {
        print_json({{QStringLiteral("event"), QStringLiteral("station_stopped")},
                    {QStringLiteral("boards"), boards()},
                    {QStringLiteral("passed"), passed()},
                    {QStringLiteral("failed"), boards() - passed()},
                    {QStringLiteral("exit_code"), exit_code}});
        return;
    }
    if (!quiet_)
        say(QStringLiteral("station stopped; %1").arg(yield_text()), false);
}

void StationView::print_json(const QJsonObject& object) {
    console_.out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))
                 << QLatin1Char('\n');
    // Flushed after each object, so a program reading the output gets every event when it happens.
    console_.out.flush();
}
