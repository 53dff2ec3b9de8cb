#include "plan/flash_ledger.h"

#include "plan/chip_check.h"

#include <algorithm>

namespace {

constexpr quint64 ADDRESS_SPACE_END = quint64{1} << 32;

} // namespace

QString held_state_name(HeldState state) {
    switch (state) {
    case HeldState::verified:
        return QStringLiteral("verified");
    case HeldState::mismatch:
        return QStringLiteral("mismatch");
    case HeldState::erased:
        return QStringLiteral("erased");
    case HeldState::untouched:
        return QStringLiteral("untouched");
    case HeldState::unknown:
        return QStringLiteral("unknown");
    }
    return {};
}

FlashLedger::Range FlashLedger::reach_of(const Range& range) const {
    if (!erase_unit_)
        return {0, ADDRESS_SPACE_END};
    const quint64 unit = *erase_unit_;
    return {range.begin / unit * unit, ((range.end - 1) / unit + 1) * unit};
}

void FlashLedger::void_checks(const Range& reach) {
    const auto inside = [&reach](const Check& c) {
        // A check of no bytes says nothing a change could spoil, unless it sits in the reach.
        const Range r =
            c.range.end > c.range.begin ? c.range : Range{c.range.begin, c.range.begin + 1};
        return reach.overlaps(r);
    };
    confirmed_.erase(std::remove_if(confirmed_.begin(), confirmed_.end(), inside),
                     confirmed_.end());
    refuted_.erase(std::remove_if(refuted_.begin(), refuted_.end(), inside), refuted_.end());
}

void FlashLedger::before_erase(quint32 address, quint32 size) {
    if (size == 0)
        return; // the chip erases no unit for an erase of nothing
    const Range reach = reach_of({address, quint64{address} + size});
    void_checks(reach);
    touched_.push_back(reach);
}

void FlashLedger::after_erase(quint32 address, quint32 size) {
    if (size > 0)
        erased_.push_back({address, quint64{address} + size});
}

void FlashLedger::before_write(quint32 address, quint32 size) {
    const Range range{address, quint64{address} + size};
    if (size == 0)
        return;
    void_checks(range);
    subtract(erased_, range);
    touched_.push_back(range);
}

void FlashLedger::after_crc(quint32 address, quint32 size, quint32 crc, bool matches) {
    (matches ? confirmed_ : refuted_).push_back({{address, quint64{address} + size}, crc});
}

void FlashLedger::subtract(QVector<Range>& ranges, const Range& cut) {
    QVector<Range> kept;
    for (const Range& r : ranges) {
        if (!r.overlaps(cut)) {
            kept.push_back(r);
            continue;
        }
        if (r.begin < cut.begin)
            kept.push_back({r.begin, cut.begin});
        if (cut.end < r.end)
            kept.push_back({cut.end, r.end});
    }
    ranges = kept;
}

bool FlashLedger::covered(const QVector<Range>& ranges, const Range& range) {
    QVector<Range> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    quint64 at = range.begin;
    for (const Range& r : sorted) {
        if (r.begin > at)
            break;
        at = std::max(at, r.end);
        if (at >= range.end)
            return true;
    }
    return at >= range.end;
}

HeldState FlashLedger::state_of(const PlannedImage& image) const {
    return state_of(image.address, image.data);
}

HeldState FlashLedger::state_of(quint32 address, const QByteArray& data) const {
    const Range range{address, quint64{address} + static_cast<quint64>(data.size())};
    const auto crc_of_part = [&](const Range& r) {
        return crc_of(data.constData() + (r.begin - range.begin),
                      static_cast<qint64>(r.end - r.begin));
    };
    // Checks inside the image whose CRC is that of the image's own bytes there.
    QVector<Range> holds;
    for (const Check& c : confirmed_) {
        if (range.begin == range.end) {
            if (c.range.begin == range.begin && c.range.end == range.end && c.crc == 0)
                return HeldState::verified;
            continue;
        }
        if (c.range.begin >= range.begin && c.range.end <= range.end &&
            c.range.end > c.range.begin && c.crc == crc_of_part(c.range))
            holds.push_back(c.range);
    }
    if (range.end > range.begin && covered(holds, range))
        return HeldState::verified;
    for (const Check& c : refuted_)
        if (c.range.begin >= range.begin && c.range.end <= range.end &&
            c.crc == crc_of_part(c.range))
            return HeldState::mismatch;
    if (range.end > range.begin && covered(erased_, range))
        return HeldState::erased;
    const Range probe = range.end > range.begin ? range : Range{range.begin, range.begin + 1};
    for (const Range& t : touched_)
        if (t.overlaps(probe))
            return HeldState::unknown;
    return HeldState::untouched;
}
