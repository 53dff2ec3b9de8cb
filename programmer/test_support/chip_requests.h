#pragma once
// The requests a simulated chip understood, in the order they came, without the answers.

#include "chipsim/SimulatedChip.h"

#include <QByteArray>
#include <QVector>

inline QVector<QByteArray> requests(const SimulatedChip& chip) {
    QVector<QByteArray> out;
    for (const WireRecord& r : chip.wire_log())
        if (r.understood)
            out.push_back(r.bytes);
    return out;
}
