/*
 * Gives each WriteOutcome a fixed identifier and derives the readable text from it.
 */
#include "plan/write_outcome.h"

QString write_outcome_name(WriteOutcome outcome) {
    switch (outcome) {
    case WriteOutcome::unchanged:
        return QStringLiteral("unchanged");
    case WriteOutcome::partly_written:
        return QStringLiteral("partly_written");
    case WriteOutcome::fully_written:
        return QStringLiteral("fully_written");
    case WriteOutcome::rewritten:
        return QStringLiteral("rewritten_after_guard");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

QString write_outcome_text(WriteOutcome outcome) {
    // Swapping underscores alone would give "rewritten after guard", so this outcome has its own
    // text.
    return outcome == WriteOutcome::rewritten
               ? QStringLiteral("rewritten after the guard")
               : write_outcome_name(outcome).replace(QLatin1Char('_'), QLatin1Char(' '));
}
