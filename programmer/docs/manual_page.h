#pragma once
// A manual page in roff (man(7) macros), laid out from the same tables the programs parse their
// command lines with, so the page lists exactly the commands and options the program takes.

#include <QCommandLineOption>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

struct ManualCommand {
    QString name;      // "options write"
    QString arguments; // "FIELD=VALUE..."
    QString summary;
};

using ManualEntry = QPair<QString, QString>; // a term and what it means

struct ManualPage {
    QString name;            // "kelvo-flash"
    QString version;         // "1.0.0", in the page's footer
    QString summary;         // the NAME line's text after the dash
    QStringList synopsis;    // each a line after the name: "[OPTIONS] COMMAND [ARGUMENTS]"
    QStringList description; // paragraphs
    QVector<ManualCommand> commands;
    QList<QCommandLineOption> options;
    QVector<ManualEntry> exit_status; // "2", "usage: ..."
    QVector<ManualEntry> environment;
    QStringList see_also; // "kelvo-chipsim(1)"
};

// The page as roff text, section 1.
QString manual_page_roff(const ManualPage& page);
