#pragma once
// What the shell completions of kelvo-flash offer, read once from its command and option tables
// (cli/command_table.h) for the bash, zsh and fish scripts alike: the command words, the options
// each command takes (and no other), what an option's value is, and what a command's arguments
// are.

#include "cli/command_table.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// What the value of an option is, as its value name says (see cli/command_table.h).
enum class ValueKind {
    none,      // a flag
    port,      // "port": a serial port
    rate,      // "rate": one of the offered rates
    file,      // "file"
    directory, // "dir"
    words,     // "a|b|c": one of these words
    free,      // anything else: a number, a name, a URL; nothing to offer
};

ValueKind value_kind(const QCommandLineOption& option);
// The words of a ValueKind::words option, or the offered rates of a ValueKind::rate one.
QStringList value_words(const QCommandLineOption& option);

// One command as the completions see it, or a group's word alone ("options", "otp", "reg"),
// which takes what either of its commands takes.
struct CompletedCommand {
    QString name; // "options write", "options"
    ArgumentKind completes = ArgumentKind::none;
    QList<QCommandLineOption> options; // in the order --help lists them
};

// Every command of the table (the groups' words after their commands), with its options: its
// own, those of every board command where it works on boards, -h/--help; config also takes every
// option a settings key stands for, which it shows.
const QVector<CompletedCommand>& kelvo_flash_completed_commands();

// The first words of the commands, in table order, and the second words after each group's
// word.
QStringList first_command_words();
QStringList second_command_words(const QString& group);
QStringList command_groups();

// FIELD= for each option field a user may change, in the table's order.
QStringList editable_field_words();

// "-o" or "--output".
QString dashed(const QString& name);

// Throws std::logic_error unless `word` is made of characters that mean themselves in every
// shell's script, unquoted or in single quotes.
const QString& checked_word(const QString& word);
