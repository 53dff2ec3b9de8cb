#pragma once
// The options kelvo-chipsim understands, named once: its parser, --help, the manual page and the
// shell completion are all made from this table. An option whose value name is "FILE" or "DIR"
// completes file or directory names.

#include <QCommandLineOption>
#include <QList>
#include <QString>

namespace chipsim_option {
extern const QCommandLineOption help_option;
extern const QCommandLineOption version_option;
extern const QCommandLineOption flash_option;
extern const QCommandLineOption serial_option;
extern const QCommandLineOption size_option;
extern const QCommandLineOption unit_option;
extern const QCommandLineOption erased_option;
extern const QCommandLineOption application_option;
extern const QCommandLineOption unpaced_option;
extern const QCommandLineOption silence_option;
extern const QCommandLineOption bad_crc_option;
extern const QCommandLineOption refuse_option;
extern const QCommandLineOption vanish_option;
extern const QCommandLineOption modem_option;
extern const QCommandLineOption parent_option;
} // namespace chipsim_option

// Every option of kelvo-chipsim, in the order --help lists them.
const QList<QCommandLineOption>& chipsim_options();

// What --help and the manual page open with, and what RULE means.
QString chipsim_description();
