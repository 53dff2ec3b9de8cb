#pragma once
// Bytes gathered from a firmware file's records or segments, by address, and turned into the
// contiguous runs a plan writes. Pieces may come in any order; a piece that shares an address with
// an earlier one is refused, naming where the earlier one came from.

#include "plan/flash_plan.h"

#include <QByteArray>
#include <QString>
#include <map>

class MemoryRuns {
public:
    // Adds `bytes` at `address`. `origin` says where they came from ("line 17", "segment 2") for
    // messages. Returns the origin of an earlier piece that shares a byte with this one, or an
    // empty string when there is none (the piece is then added). Addresses are 64-bit so a caller
    // can never wrap; the caller refuses anything past 2^32 first.
    QString add(quint64 address, const QByteArray& bytes, const QString& origin);

    bool empty() const { return pieces_.empty(); }

    // The runs in address order, adjacent pieces joined. Named `name` when there is one run, and
    // "<name> (run i of n)" when there are several.
    FlashPlan runs(const QString& name) const;

private:
    struct Piece {
        QByteArray bytes;
        QString origin;
    };
    std::map<quint64, Piece> pieces_; // by start address; never overlapping
};
