/*
 * Checks where a plan's images lie, using only their names, addresses and sizes. The overlap check
 * runs the 32-bit bounds check first, while the fit check stands alone and needs the flash range.
 * Each check throws at the first problem it finds and returns silently otherwise. Ends are kept as
 * one past the last byte, so messages subtract 1 to name the last byte.
 */
#include "plan/flash_plan.h"

#include <algorithm>

namespace {

constexpr quint64 ADDRESS_SPACE = quint64{1} << 32;

// Widened before adding, so that an end past 32 bits does not wrap: 0xFFFFFF00 + 0x200 gives
// 0x100000100, not 0x100.
quint64 end_of(const ImageSpan& span) { // one past the last byte
    return quint64{span.address} + span.size;
}

// Needs a span that is not empty: with size 0 the printed end would lie one below the start.
QString range_text(const ImageSpan& span) {
    return QStringLiteral("%1 to %2")
        .arg(format_address(span.address), format_address(end_of(span) - 1));
}

} // namespace

SpanList spans_of(const FlashPlan& plan) {
    SpanList spans;
    spans.reserve(plan.size());
    for (const PlannedImage& image : plan)
        spans.push_back({image.name, image.address, static_cast<quint64>(image.data.size())});
    return spans;
}

QString format_address(quint64 address) {
    return QStringLiteral("0x") +
           QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

void check_bounds(const SpanList& spans) {
    for (const ImageSpan& span : spans) {
        // An end of exactly 2^32 passes, since the last byte is then 0xFFFFFFFF.
        if (end_of(span) > ADDRESS_SPACE) {
            throw PlanError(QStringLiteral("Address beyond 32 bits: %1, the last byte of %2 at %3")
                                .arg(format_address(end_of(span) - 1), span.name,
                                     format_address(span.address)));
        }
    }
}

void check_spans(const SpanList& spans) {
    check_bounds(spans);
    for (int i = 0; i < spans.size(); ++i) {
        for (int j = i + 1; j < spans.size(); ++j) {
            const ImageSpan& a = spans[i];
            const ImageSpan& b = spans[j];
            if (a.size == 0 || b.size == 0)
                continue;
            // Both comparisons are strict, so images that only touch pass: one ending at
            // 0x080003FF and one starting at 0x08000400 share no byte.
            if (a.address < end_of(b) && b.address < end_of(a)) {
                // The shared range runs from the later start to the earlier end.
                const quint64 first = std::max<quint64>(a.address, b.address);
                const quint64 last = std::min(end_of(a), end_of(b)) - 1;
                throw PlanError(QStringLiteral("%1 (%2) overlaps %3 (%4); both cover %5 to %6")
                                    .arg(a.name, range_text(a), b.name, range_text(b),
                                         format_address(first), format_address(last)));
            }
        }
    }
}

void check_fits(const SpanList& spans, quint32 flash_start, quint32 flash_size) {
    const quint64 flash_end = quint64{flash_start} + flash_size; // one past the last byte
    const QString flash_text = QStringLiteral("the flash (%1 to %2)")
                                   .arg(format_address(flash_start), format_address(flash_end - 1));
    for (const ImageSpan& span : spans) {
        if (span.address < flash_start) {
            throw PlanError(QStringLiteral("%1 starts at %2, before %3")
                                .arg(span.name, format_address(span.address), flash_text));
        }
        // An empty image exactly at flash_end passes, because its end equals flash_end.
        if (end_of(span) > flash_end) {
            // An empty image past the end has no last byte; its start is what lies outside.
            const quint64 named = span.size == 0 ? span.address : end_of(span) - 1;
            throw PlanError(QStringLiteral("%1 ends at %2, beyond %3")
                                .arg(span.name, format_address(named), flash_text));
        }
    }
}
