/*
 * Builds the report lines from shared pieces: named() gives the image's name and address,
 * bytes_of() the count against its size, and each public function puts its own wording between
 * them.
 */
#include "jobs/image_report.h"

#include "plan/write_outcome.h"

namespace {

QString bytes_of(const PlannedImage& image, qint64 written) {
    return QStringLiteral("%1 / %2 bytes written").arg(written).arg(image.data.size());
}

QString named(const PlannedImage& image) {
    // Both markers are filled in one pass, so a file called "a%2.bin" keeps its name; chained
    // arg() calls would put the address inside it.
    return QStringLiteral("%1 at %2").arg(image.name, format_address(image.address));
}

} // namespace

QString image_done_line(const PlannedImage& image, WriteOutcome outcome, qint64 written) {
    return QStringLiteral("%1: %2, %3")
        .arg(named(image), write_outcome_text(outcome), bytes_of(image, written));
}

QString image_unfinished_line(const PlannedImage& image, ImageEnd end, qint64 written) {
    if (end == ImageEnd::failed)
        return QStringLiteral("%1: failed, %2").arg(named(image), bytes_of(image, written));
    return QStringLiteral("%1: stopped, %2, not verified")
        .arg(named(image), bytes_of(image, written));
}

QString image_state_line(const PlannedImage& image, HeldState held, qint64 written) {
    QString state;
    switch (held) {
    // Reached when the ledger holds the image verified but no outcome was recorded for it; with
    // one, report_all() uses image_done_line().
    case HeldState::verified:
        state = QStringLiteral("verified");
        break;
    case HeldState::mismatch:
        state = QStringLiteral("the chip's CRC differs");
        break;
    case HeldState::erased:
        state = QStringLiteral("erased");
        break;
    case HeldState::untouched:
        state = QStringLiteral("untouched");
        break;
    case HeldState::unknown:
        state = QStringLiteral("content not known");
        break;
    }
    return QStringLiteral("%1: %2, %3").arg(named(image), state, bytes_of(image, written));
}
