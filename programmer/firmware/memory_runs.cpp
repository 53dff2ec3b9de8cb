/*
 * Keeps pieces sorted by start address, refusing overlaps as they are added, so that building the
 * plan takes one pass that joins neighbours.
 */
#include "firmware/memory_runs.h"

#include <iterator>

QString MemoryRuns::add(quint64 address, const QByteArray& bytes, const QString& origin) {
    // An empty piece would occupy its address as a key, and emplace would then ignore real bytes
    // added there later.
    if (bytes.isEmpty())
        return QString();
    const quint64 end = address + static_cast<quint64>(bytes.size());
    // Pieces never overlap each other, so if any piece starting before `end` reaches past
    // `address`, the one of them that starts last does.
    auto after = pieces_.lower_bound(end);
    if (after != pieces_.begin()) {
        const auto before_end = std::prev(after);
        const quint64 piece_end =
            before_end->first + static_cast<quint64>(before_end->second.bytes.size());
        // Touching is allowed: after 0x100 to 0x10F, a piece at 0x110 is accepted and one at 0x10F
        // is refused.
        if (piece_end > address)
            return before_end->second.origin;
    }
    pieces_.emplace(address, Piece{bytes, origin});
    return QString();
}

FlashPlan MemoryRuns::runs(const QString& name) const {
    FlashPlan plan;
    quint64 run_end = 0;
    for (const auto& [address, piece] : pieces_) {
        // The isEmpty test is needed for a first piece at address 0, which equals the initial
        // run_end.
        if (plan.isEmpty() || address != run_end)
            plan.push_back({QString(), static_cast<quint32>(address), QByteArray()});
        plan.back().data += piece.bytes;
        run_end = address + static_cast<quint64>(piece.bytes.size());
    }
    for (int i = 0; i < plan.size(); ++i) {
        plan[i].name =
            plan.size() == 1
                ? name
                : QStringLiteral("%1 (run %2 of %3)").arg(name).arg(i + 1).arg(plan.size());
    }
    return plan;
}
