#pragma once
// The words kelvo-flash understands, named once: its options and its commands. --help, the manual
// page and the shell completion are all made from these tables, so none of them can list an option
// the parser does not take, or miss one it does.
//
// Conventions the completion relies on (cli/docs/bash_completion.cpp): an option whose value name
// is "port" completes serial ports, "rate" the offered rates, "file" file names, and a value name
// of words joined by '|' completes those words.

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QVector>

// What a command's further arguments are, for completion.
enum class ArgumentKind {
    none,          // numbers or nothing
    files,         // file names (FILE[@ADDRESS], FILE|HEXBYTES)
    option_fields, // FIELD=VALUE of the option words
};

struct CommandSpec {
    QString name;      // "write", "options write": the words that select it
    QString arguments; // "FILE[@ADDRESS]...", as the synopsis shows them
    QString summary;   // one sentence
    ArgumentKind completes = ArgumentKind::none;
};

const QVector<CommandSpec>& kelvo_flash_commands();

// Every option of kelvo-flash, in the order --help lists them.
const QList<QCommandLineOption>& kelvo_flash_options();

// The one-line description --help and the manual page open with.
QString kelvo_flash_description();
