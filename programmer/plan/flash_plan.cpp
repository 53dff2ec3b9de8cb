#include "plan/flash_plan.h"

#include <algorithm>
#include <vector>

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

namespace {

bool overlap(const ImageSpan& a, const ImageSpan& b) {
    return a.size != 0 && b.size != 0 && a.address < end_of(b) && b.address < end_of(a);
}

// The first image in list order that shares a byte with any other, or -1: found through the
// spans sorted by start, so a file of many runs costs n log n, not n squared. An image overlaps an
// earlier-starting one exactly when the furthest end before it passes its start, and a
// later-starting one exactly when the next start lies before its end.
int first_overlapping(const SpanList& spans) {
    std::vector<int> order;
    for (int i = 0; i < spans.size(); ++i)
        if (spans[i].size != 0) // an empty image overlaps nothing
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&spans](int a, int b) {
        return spans[a].address != spans[b].address ? spans[a].address < spans[b].address : a < b;
    });
    int first = -1;
    quint64 furthest_end = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const ImageSpan& span = spans[order[k]];
        const bool with_earlier = k > 0 && furthest_end > span.address;
        const bool with_later = k + 1 < order.size() && spans[order[k + 1]].address < end_of(span);
        if ((with_earlier || with_later) && (first < 0 || order[k] < first))
            first = order[k];
        furthest_end = std::max(furthest_end, end_of(span));
    }
    return first;
}

} // namespace

void check_spans(const SpanList& spans) {
    check_bounds(spans);
    // The first overlap in list order: the first image that overlaps any, and the first image
    // after it that it overlaps (one before it would have overlapped it, and so come first).
    const int i = first_overlapping(spans);
    if (i < 0)
        return;
    for (int j = i + 1; j < spans.size(); ++j) {
        const ImageSpan& a = spans[i];
        const ImageSpan& b = spans[j];
        if (overlap(a, b)) {
            const quint64 first = std::max<quint64>(a.address, b.address);
            const quint64 last = std::min(end_of(a), end_of(b)) - 1;
            throw PlanError(QStringLiteral("%1 (%2) overlaps %3 (%4); both cover %5 to %6")
                                .arg(a.name, range_text(a), b.name, range_text(b),
                                     format_address(first), format_address(last)));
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
