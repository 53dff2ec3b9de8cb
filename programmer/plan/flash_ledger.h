#pragma once
// What the chip's flash is known to hold, from what was asked of it and what it answered: a
// board session's one account of the flash, from which every front end's per-image report is
// read, so that none says more than the chip was shown to hold.
//
// The bootloader has no read command for the flash worth using in bulk; the host learns what a
// range holds only from the chip's CRC of it (CMD_VERIFY), and learns that a range is erased only
// from an erase the chip confirmed. The ledger keeps, per byte range:
// - confirmed: the chip's CRC of the range matched the bytes asked about, and nothing since could
//   have changed them;
// - refuted: the chip's CRC of the range differed, and nothing since changed it;
// - erased: an erase of the range was confirmed, and nothing was written there since.
// Everything else is not known, except that bytes no request could have reached are untouched.
//
// How far an erase reaches: the chip erases whole units around the range it is given, and the
// bootloader does not say how large they are. Unless the erase unit is known (given by the user),
// any erase may reach any byte of the flash, so it voids every confirmation and every claim that
// a byte is untouched. With a known unit, it voids those within the whole units around its range.
// Either way only the requested range is known erased: that much any unit wipes. An erase of no
// bytes erases no unit.
//
// An erase or write whose answer was lost, spoilt or refused counts as sent: its reach is voided,
// and nothing is known erased.

#include "kelvo_loader.h"
#include "plan/flash_plan.h"

#include <QVector>
#include <QtGlobal>
#include <optional>

// What the chip holds in one image's range, as far as the ledger knows.
enum class HeldState {
    verified,  // the chip's CRC confirmed the image's bytes, after every erase that could reach it
    mismatch,  // the chip's CRC of the image's range differs, and nothing changed it since
    erased,    // the range is erased (a confirmed erase, nothing written since)
    untouched, // no erase or write of this session could have reached the range
    unknown,   // something could have changed the range since it was last shown
};

// "verified", "mismatch", "erased", "untouched", "unknown".
QString held_state_name(HeldState state);

class FlashLedger : public FlashWatcher {
public:
    // `erase_unit`: the chip's erase unit when known (a power of two), or nullopt when it isn't.
    explicit FlashLedger(std::optional<quint32> erase_unit = std::nullopt)
        : erase_unit_(erase_unit) {}

    void before_erase(quint32 address, quint32 size) override;
    void after_erase(quint32 address, quint32 size) override;
    void before_write(quint32 address, quint32 size) override;
    void after_crc(quint32 address, quint32 size, quint32 crc, bool matches) override;

    // The state of `image`'s range. An empty image is verified once the chip confirmed it, and
    // otherwise untouched or unknown as the bytes around it.
    HeldState state_of(const PlannedImage& image) const;
    HeldState state_of(quint32 address, const QByteArray& data) const;

private:
    struct Range {
        quint64 begin = 0;
        quint64 end = 0; // one past the last byte
        bool overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
    };
    struct Check {
        Range range;
        quint32 crc = 0;
    };
    // The bytes an erase of `range` may reach.
    Range reach_of(const Range& range) const;
    // Forgets what anything in `reach` was shown to hold.
    void void_checks(const Range& reach);
    static void subtract(QVector<Range>& ranges, const Range& cut);
    static bool covered(const QVector<Range>& ranges, const Range& range);

    std::optional<quint32> erase_unit_;
    QVector<Check> confirmed_;
    QVector<Check> refuted_;
    QVector<Range> erased_;
    QVector<Range> touched_; // reached by a write or an erase
};
