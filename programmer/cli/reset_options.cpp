/*
 * Turns the text of the connect and reset options into checked settings. Bad text leaves here as
 * UsageError, whichever check found it: a ResetSequenceError is caught and thrown again with the
 * option's name in front. read_connect_options() runs on a parser that has already parsed the
 * command line and takes a reset sequence that has been parsed before.
 */
#include "cli/reset_options.h"

#include "cli/argument_checks.h"

#include <QCommandLineParser>

namespace {

// The option objects that connect_command_line_options() hands out are also the ones
// read_connect_options() asks the parser about, so each name is written once.
const QCommandLineOption connect_timeout_option(
    QStringLiteral("connect-timeout"),
    QStringLiteral("How long each connect attempt waits for the chip's answer, in milliseconds "
                   "(default %1).")
        .arg(bootloader::READ_TIMEOUT_MS),
    QStringLiteral("ms"));
const QCommandLineOption connect_attempts_option(
    QStringLiteral("connect-attempts"),
    QStringLiteral("How many times to reset and sync before giving up (default %1).")
        .arg(bootloader::DEFAULT_CONNECT_TRIES),
    QStringLiteral("n"));

} // namespace

QList<QCommandLineOption> connect_command_line_options() {
    return {connect_timeout_option, connect_attempts_option};
}

ResetSequence parse_before(const QString& text) {
    try {
        return parse_reset_sequence(text);
    } catch (const ResetSequenceError& e) {
        throw UsageError(QStringLiteral("--before: %1").arg(e.text()));
    }
}

AfterRun parse_after(const QString& text) {
    AfterRun after;
    const QString t = text.trimmed();
    // Compared case-sensitively after trimming: " stay " matches, "Stay" goes on to
    // parse_reset_sequence().
    if (t == QLatin1String("stay"))
        return after;
    if (t == QLatin1String("reboot")) {
        after.kind = AfterRun::reboot;
        return after;
    }
    try {
        after.sequence = parse_reset_sequence(t);
    } catch (const ResetSequenceError& e) {
        throw UsageError(
            QStringLiteral("--after must be stay, reboot or a reset: %1").arg(e.text()));
    }
    after.kind = after.sequence.plays_nothing() ? AfterRun::stay : AfterRun::reset;
    return after;
}

int parse_connect_attempts(const QString& text) {
    bool ok = false;
    // `ok` turns false for empty text, for "0x5" in base 10 and for a number too large for int, so
    // all of these end in the same error as 0.
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < 1 || n > ConnectSettings::MAX_ATTEMPTS)
        throw UsageError(
            QStringLiteral("--connect-attempts must be a number from 1 to %1, not '%2'")
                .arg(ConnectSettings::MAX_ATTEMPTS)
                .arg(text));
    return n;
}

std::chrono::milliseconds parse_connect_timeout(const QString& text) {
    bool ok = false;
    const qint64 ms = text.trimmed().toLongLong(&ok, 10);
    const auto lowest = ConnectSettings::MIN_ANSWER_TIMEOUT.count();
    const auto highest = ConnectSettings::MAX_ANSWER_TIMEOUT.count();
    // Both bounds are themselves accepted.
    if (!ok || ms < lowest || ms > highest)
        throw UsageError(QStringLiteral("--connect-timeout must be %1 to %2 milliseconds, not '%3'")
                             .arg(lowest)
                             .arg(highest)
                             .arg(text));
    return std::chrono::milliseconds(ms);
}

ConnectSettings read_connect_options(const QCommandLineParser& parser, const ResetSequence& reset) {
    ConnectSettings settings;
    settings.reset = reset;
    // value() gives an empty string for an option that is unset and has no default, and the parse
    // functions reject that; isSet() has to be asked first.
    if (parser.isSet(connect_attempts_option))
        settings.attempts = parse_connect_attempts(parser.value(connect_attempts_option));
    if (parser.isSet(connect_timeout_option))
        settings.answer_timeout = parse_connect_timeout(parser.value(connect_timeout_option));
    return settings;
}
