#include "firmware/memory_runs.h"

#include <algorithm>
#include <iterator>

QString too_much_data_text() {
    return QStringLiteral(
               "more than %1 bytes of data, beyond the flash of any chip it could be for")
        .arg(MAX_FIRMWARE_DATA);
}

std::optional<int> MemoryRuns::add(quint64 address, const QByteArray& bytes, int origin) {
    if (bytes.isEmpty())
        return std::nullopt;
    const quint64 end = address + static_cast<quint64>(bytes.size());
    // Chunks never overlap each other, so if any chunk starting before `end` reaches past
    // `address`, the one of them that starts last does.
    const auto after = chunks_.lower_bound(end);
    if (after != chunks_.begin()) {
        const auto before = std::prev(after);
        const quint64 start = before->first;
        Chunk& chunk = before->second;
        const quint64 chunk_end = start + static_cast<quint64>(chunk.bytes.size());
        if (chunk_end > address) {
            // The piece holding the last shared byte: the one that starts last, as with pieces.
            const quint64 last_shared = std::min(end, chunk_end) - 1 - start;
            const auto piece = std::upper_bound(
                chunk.pieces.begin(), chunk.pieces.end(), last_shared,
                [](quint64 offset, const std::pair<quint64, int>& p) { return offset < p.first; });
            return std::prev(piece)->second;
        }
        if (chunk_end == address) { // continues the chunk: no copy of what is held
            chunk.pieces.emplace_back(chunk_end - start, origin);
            chunk.bytes += bytes;
            size_ += static_cast<quint64>(bytes.size());
            return std::nullopt;
        }
    }
    Chunk chunk;
    chunk.bytes = bytes;
    chunk.pieces.emplace_back(0, origin);
    chunks_.emplace_hint(after, address, std::move(chunk));
    size_ += static_cast<quint64>(bytes.size());
    return std::nullopt;
}

FlashPlan MemoryRuns::runs(const QString& name) const {
    FlashPlan plan;
    quint64 run_end = 0;
    for (const auto& [address, chunk] : chunks_) {
        if (plan.isEmpty() || address != run_end)
            plan.push_back({QString(), static_cast<quint32>(address), QByteArray()});
        plan.back().data += chunk.bytes;
        run_end = address + static_cast<quint64>(chunk.bytes.size());
    }
    for (int i = 0; i < plan.size(); ++i) {
        plan[i].name =
            plan.size() == 1
                ? name
                : QStringLiteral("%1 (run %2 of %3)").arg(name).arg(i + 1).arg(plan.size());
    }
    return plan;
}
