/*
 * Turns the text that names or spells out a reset into a checked list of line changes and waits,
 * and plays that list on a serial port. Presets are kept in the same written form that a user may
 * type, so a preset with steps and a custom sequence go through the same parser and the same
 * limits. Parsing finishes, or throws ResetSequenceError, before a port is involved; playing then
 * takes the steps in order without checking them again.
 */
#include "reset/reset_sequence.h"

#include "bootloader_protocol.h"
#include "serial/SerialPort.h"
#include "trace/TraceWriter.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString DEFAULT_NAME = QStringLiteral("default");
const QString CUSTOM_NAME = QStringLiteral("custom");

// Both holds come from the boot loader protocol's constants; at 100 ms each this gives "D1 R1 w100
// R0 w100 D0".
QString steps_of_default() {
    return QStringLiteral("D1 R1 w%1 R0 w%2 D0")
        .arg(bootloader::RESET_HOLD_MS)
        .arg(bootloader::BOOT_HOLD_MS);
}

// Meant for words that parse_step did not recognise as a line change, so anything but a
// well-formed wait is a problem here. An empty result means the step is good.
QString step_problem(const QString& step) {
    static const QRegularExpression wait(QStringLiteral("^[wW]([0-9]+)$"));
    const QRegularExpressionMatch m = wait.match(step);
    if (!m.hasMatch())
        return QStringLiteral("expected D0, D1, R0, R1 or wN (a wait of N ms)");
    bool ok = false;
    const int ms = m.captured(1).toInt(&ok);
    // A number too large for an int clears ok and gets the same range message as w0 or w10001.
    if (!ok || ms < 1 || ms > ResetSequence::MAX_WAIT_MS)
        return QStringLiteral("a wait must be 1 to %1 ms").arg(ResetSequence::MAX_WAIT_MS);
    return {};
}

// Never fails: whatever is not a line change comes back as a wait, with 0 ms if its digits do not
// convert. Even "x5" becomes a wait of 5 ms, so the caller must pass each wait's original word to
// step_problem before relying on it.
ResetStep parse_step(const QString& step) {
    const QString upper = step.toUpper();
    if (upper == QLatin1String("D1") || upper == QLatin1String("D0"))
        return {ResetStep::dtr, upper.endsWith(QLatin1Char('1')), 0};
    if (upper == QLatin1String("R1") || upper == QLatin1String("R0"))
        return {ResetStep::rts, upper.endsWith(QLatin1Char('1')), 0};
    return {ResetStep::wait, false, step.mid(1).toInt()};
}

ResetSequence parse_steps(const QString& name, const QString& text) {
    // Runs of blanks and commas count as one separator, so "R1, w5, w5, R0" gives four words.
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    // Counted before any word is parsed, so an overlong sequence is refused for its length even if
    // it also holds a bad step.
    if (words.size() > ResetSequence::MAX_STEPS)
        throw ResetSequenceError(QStringLiteral("reset sequence '%1' has %2 steps; at most %3")
                                     .arg(text.simplified())
                                     .arg(words.size())
                                     .arg(ResetSequence::MAX_STEPS));
    QVector<ResetStep> steps;
    bool touches_a_line = false;
    for (int i = 0; i < words.size(); ++i) {
        const ResetStep step = parse_step(words[i]);
        if (step.kind == ResetStep::wait) {
            const QString problem = step_problem(words[i]);
            if (!problem.isEmpty())
                throw ResetSequenceError(QStringLiteral("reset step %1 '%2' of '%3': %4")
                                             .arg(i + 1)
                                             .arg(words[i], text.simplified(), problem));
        } else {
            touches_a_line = true;
        }
        steps << step;
    }
    // Catches a sequence of waits alone, such as "w100", and also one with no words at all. This
    // is why the empty no-reset preset cannot be built through this function.
    if (!touches_a_line)
        throw ResetSequenceError(
            QStringLiteral("reset sequence '%1' drives no line; use no-reset to leave them alone")
                .arg(text.simplified()));
    return ResetSequence(name, steps);
}

} // namespace

QString ResetStep::text() const {
    switch (kind) {
    case dtr:
        return asserted ? QStringLiteral("D1") : QStringLiteral("D0");
    case rts:
        return asserted ? QStringLiteral("R1") : QStringLiteral("R0");
    case wait:
        break;
    }
    return QStringLiteral("w%1").arg(ms);
}

// Parses the default's written form rather than listing its steps a second time, so it compares
// equal to the same sequence typed by hand.
ResetSequence::ResetSequence() : ResetSequence(parse_steps(DEFAULT_NAME, steps_of_default())) {}

QString ResetSequence::text() const {
    QStringList out;
    for (const ResetStep& s : steps_)
        out << s.text();
    return out.join(QLatin1Char(' '));
}

QString ResetSequence::description() const {
    // Without steps the parentheses would be empty, so the name stands alone.
    if (plays_nothing())
        return name_;
    return QStringLiteral("%1 (%2)").arg(name_, text());
}

const QVector<ResetPreset>& reset_presets() {
    // Built once, on the first call, so the returned reference stays valid for later callers. The
    // order shows: the error for an unknown name lists the presets as they stand here.
    static const QVector<ResetPreset> presets{
        {DEFAULT_NAME, steps_of_default(),
         QStringLiteral("DTR selects the boot loader, RTS resets; DTR held across the RTS pulse")},
        {QStringLiteral("no-reset"), QString(),
         QStringLiteral("leave the modem lines alone: a strapped boot pin, a port without them")},
        {QStringLiteral("inverted-dtr"),
         QStringLiteral("D0 R1 w%1 R0 w%2 D1")
             .arg(bootloader::RESET_HOLD_MS)
             .arg(bootloader::BOOT_HOLD_MS),
         QStringLiteral("as default, for an adapter that inverts DTR")},
        {QStringLiteral("inverted-rts"),
         QStringLiteral("D1 R0 w%1 R1 w%2 D0")
             .arg(bootloader::RESET_HOLD_MS)
             .arg(bootloader::BOOT_HOLD_MS),
         QStringLiteral("as default, for an adapter that inverts RTS")},
        {QStringLiteral("swapped"),
         QStringLiteral("R1 D1 w%1 D0 w%2 R0")
             .arg(bootloader::RESET_HOLD_MS)
             .arg(bootloader::BOOT_HOLD_MS),
         QStringLiteral("RTS selects the boot loader, DTR resets")},
        {QStringLiteral("hard-reset"), QStringLiteral("R1 w%1 R0").arg(bootloader::RESET_HOLD_MS),
         QStringLiteral("one RTS pulse, DTR alone: the chip starts its application")},
    };
    return presets;
}

ResetSequence parse_reset_sequence(const QString& text) {
    const QString wanted = text.trimmed();
    if (wanted.isEmpty())
        throw ResetSequenceError(
            QStringLiteral("an empty reset: give a preset name or a sequence like '%1'")
                .arg(steps_of_default()));
    // "reset" is only an alias: the resulting sequence carries the name "default", in its
    // description and in the trace too. Names are matched with their case, unlike steps.
    const QString name = wanted == QLatin1String("reset") ? DEFAULT_NAME : wanted;
    // An empty steps text skips parse_steps, which would refuse it for driving no line.
    for (const ResetPreset& p : reset_presets())
        if (p.name == name)
            return p.steps.isEmpty() ? ResetSequence(p.name, {}) : parse_steps(p.name, p.steps);
    // A single word that is no step is taken for a misspelt name rather than a one-step sequence.
    static const QRegularExpression step_like(QStringLiteral("^([DdRr][01]|[wW][0-9]+)$"));
    static const QRegularExpression separator(QStringLiteral("[\\s,]"));
    // "inverted" is reported as an unknown name with the choices listed, while "R1" goes on as a
    // sequence of one step. "w100" also passes here and is then refused by parse_steps because it
    // drives no line.
    if (!wanted.contains(separator) && !step_like.match(wanted).hasMatch()) {
        QStringList names;
        for (const ResetPreset& p : reset_presets())
            names << p.name;
        throw ResetSequenceError(
            QStringLiteral("unknown reset '%1': give one of %2, or a sequence like '%3'")
                .arg(wanted, names.join(QStringLiteral(", ")), steps_of_default()));
    }
    return parse_steps(CUSTOM_NAME, wanted);
}

// Looked up by name like a user's choice, so the preset must keep this spelling or the call
// throws.
ResetSequence no_reset() {
    return parse_reset_sequence(QStringLiteral("no-reset"));
}

ResetSequence hard_reset() {
    return parse_reset_sequence(QStringLiteral("hard-reset"));
}

// An error from the port ends the sequence at that step: the remaining steps are not played, and
// lines already changed are not put back here. An empty sequence touches neither the port nor the
// trace.
void play_reset(SerialPort& port, const ResetSequence& sequence) {
    const QByteArray prefix = QByteArrayLiteral("reset ") + sequence.name().toUtf8() + ": ";
    for (const ResetStep& step : sequence.steps()) {
        // Traced before the step is carried out, so a step that throws is still the last one
        // shown.
        trace::line(prefix + step.text().toLatin1());
        switch (step.kind) {
        case ResetStep::dtr:
            port.set_dtr(step.asserted);
            break;
        case ResetStep::rts:
            port.set_rts(step.asserted);
            break;
        case ResetStep::wait:
            port.wait_for(std::chrono::milliseconds(step.ms));
            break;
        }
    }
}
