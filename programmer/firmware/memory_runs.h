#pragma once
// Bytes gathered from a firmware file's records or segments, by address, and turned into the
// contiguous runs a plan writes. Pieces may come in any order; a piece that shares an address with
// an earlier one is refused, naming where the earlier one came from.
//
// Cost: a piece that continues the one before it (records in address order, as tools write them)
// is appended to it, so memory is the bytes held plus a few bytes per piece, and every add is a
// logarithmic search.

#include "plan/flash_plan.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <vector>

// Most data bytes one firmware file may hold: far beyond the flash of any chip of the family, and
// a small part of what a 1 GiB file could make a reader keep.
constexpr quint64 MAX_FIRMWARE_DATA = quint64{16} << 20;
// What a reader says when a file passes it: "more than 16777216 bytes of data, beyond any flash".
QString too_much_data_text();

class MemoryRuns {
public:
    // Adds `bytes` at `address`. `origin` says where they came from (a line or segment number) for
    // messages. Returns the origin of an earlier piece that shares a byte with this one, or nothing
    // when there is none (the piece is then added). Addresses are 64-bit so a caller can never
    // wrap; the caller refuses anything past 2^32 first.
    std::optional<int> add(quint64 address, const QByteArray& bytes, int origin);

    bool empty() const { return chunks_.empty(); }
    // Data bytes held.
    quint64 size() const { return size_; }

    // The runs in address order, adjacent pieces joined. Named `name` when there is one run, and
    // "<name> (run i of n)" when there are several.
    FlashPlan runs(const QString& name) const;

private:
    struct Chunk {
        QByteArray bytes;
        std::vector<std::pair<quint64, int>> pieces; // offset inside the chunk, origin
    };
    std::map<quint64, Chunk> chunks_; // by start address; never overlapping
    quint64 size_ = 0;
};
