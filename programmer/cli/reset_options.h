#pragma once
// kelvo-flash's options for how a board is reached and left: the reset before the connect
// (--before), what follows a run (--after), and the connect's bounds (--connect-timeout,
// --connect-attempts). Checked when the command line is parsed, before any port is opened.

#include "kelvo_loader.h"
#include "session/after_run.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <chrono>

// --connect-timeout and --connect-attempts; --before and --after are in the main table.
QList<QCommandLineOption> connect_command_line_options();

// Each throws UsageError naming the option and what is wrong with `text`.
ResetSequence parse_before(const QString& text);
// "stay", "reboot", or a reset (reset/reset_sequence.h) played once the run is over; no-reset is
// "stay".
AfterRun parse_after(const QString& text);
int parse_connect_attempts(const QString& text);
std::chrono::milliseconds parse_connect_timeout(const QString& text);

// The connect settings the parsed options ask for; unset timeout and attempts keep the defaults.
ConnectSettings read_connect_options(const QCommandLineParser& parser, const ResetSequence& reset);
