#pragma once
// The modem-line changes a simulated chip saw, in the written form of a reset sequence
// ("D1 R1 w30 R0 w20 D0"), for comparing with the sequence that was asked for.

#include "chipsim/SimulatedChip.h"

#include <QStringList>
#include <QVector>
#include <string>

inline std::string written_changes(const QVector<LineEvent>& events) {
    QStringList out;
    qint64 last = events.isEmpty() ? 0 : events.front().at_ms;
    for (const LineEvent& e : events) {
        if (e.at_ms != last)
            out << QStringLiteral("w%1").arg(e.at_ms - last);
        last = e.at_ms;
        out << QStringLiteral("%1%2")
                   .arg(e.line == LineEvent::dtr ? QLatin1Char('D') : QLatin1Char('R'))
                   .arg(e.asserted ? 1 : 0);
    }
    return out.join(QLatin1Char(' ')).toStdString();
}
