#pragma once
// The output layer: what a run prints, in text for people or in JSON lines for programs. It runs
// on the main thread only; boards reach it through their queued events.

#include "cli/board_event.h"
#include "cli/command_line.h"
#include "plan/flash_plan.h"
#include "serial/port_identity.h"

#include <QStringList>
#include <QTextStream>
#include <functional>
#include <memory>

// Where the output goes. `terminal`: standard output is a terminal, so progress bars are drawn.
// `columns`: the terminal's width now, asked again before every drawing so that a live row
// follows a resize; unset or 0 when unknown (80 is assumed then).
struct Console {
    QTextStream& out;
    QTextStream& err;
    bool terminal = false;
    std::function<int()> columns;
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // Before the boards start: the command and, for write and verify, the plan every board gets.
    virtual void begin(Command command, const SpanList& images, int boards) = 0;
    virtual void board_event(const BoardEvent& event) = 0;
    // list-ports: each port with what the system knows of it.
    virtual void ports(const QVector<PortIdentity>& ports) = 0;
    // A failure of the whole run before any board started (usage, files).
    virtual void run_failed(const QString& text, int exit_code) = 0;
    // After the last board: each board's last event (finished or failed), in port order.
    virtual void summary(const QVector<BoardEvent>& ends, int exit_code) = 0;
};

std::unique_ptr<Reporter> make_json_reporter(Console& console);
// `verbose`: also each step of a board's work as it begins.
std::unique_ptr<Reporter> make_text_reporter(Console& console, bool quiet, bool verbose = false);
