/*
 * Turns the command and option tables into the checked words and per-command option lists that the
 * shell script generators print. Commands are first reduced to option names, which are then
 * matched against the option table to give whole options in table order. Command words, field
 * names and option values pass through one character check, so a word a script could not hold
 * raises std::logic_error instead of being written out. The per-command list is built on first use
 * and then shared; the other lists are rebuilt on each call.
 */
#include "docs/completion_words.h"

#include "bootloader_protocol.h"
#include "cli/defaults_options.h"
#include "option_field_names.h"

#include <QRegularExpression>
#include <stdexcept>

namespace {

// The options named, each once, in the order --help lists them.
QList<QCommandLineOption> options_named(const QStringList& names) {
    QList<QCommandLineOption> out;
    for (const QCommandLineOption& o : kelvo_flash_options())
        for (const QString& n : names)
            if (o.names().contains(n)) {
                out << o;
                // Stops at the first matching name, so an option listed under two of its names, or
                // twice under one, is still added once.
                break;
            }
    return out;
}

QStringList names_taken_by(const CommandSpec& c) {
    QStringList names{QStringLiteral("help")};
    names << c.options;
    if (c.works_on_boards)
        names << board_option_names();
    if (c.command == Command::config)
        for (const QString& key : default_keys())
            names << option_of_default(key);
    // options_named skips names it can't match, so without this check a misspelt name in the
    // command table would just vanish from the completions.
    for (const QString& n : names)
        if (!find_kelvo_flash_option(n))
            throw std::logic_error("the command table names an option it does not have: " +
                                   n.toStdString());
    return names;
}

} // namespace

const QString& checked_word(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.+=-]+$"));
    // An empty word fails as well, since the pattern needs at least one character.
    if (!plain.match(word).hasMatch())
        throw std::logic_error("a word of the option table can't go into a completion script: " +
                               word.toStdString());
    return word;
}

QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + checked_word(name);
}

ValueKind value_kind(const QCommandLineOption& option) {
    const QString value = option.valueName();
    if (value.isEmpty())
        return ValueKind::none;
    // "port" and "rate" match only in lower case, while "file" and "dir" match in any case: "FILE"
    // is a file, but "PORT" ends up as free.
    if (value == QLatin1String("port"))
        return ValueKind::port;
    if (value == QLatin1String("rate"))
        return ValueKind::rate;
    if (value.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return ValueKind::file;
    if (value.compare(QLatin1String("dir"), Qt::CaseInsensitive) == 0)
        return ValueKind::directory;
    if (value.contains(QLatin1Char('|')))
        return ValueKind::words;
    return ValueKind::free;
}

QStringList value_words(const QCommandLineOption& option) {
    QStringList out;
    if (value_kind(option) == ValueKind::rate)
        for (int rate : bootloader::OFFERED_RATES)
            out << QString::number(rate);
    else if (value_kind(option) == ValueKind::words)
        out = option.valueName().split(QLatin1Char('|'));
    for (const QString& w : out)
        checked_word(w);
    return out;
}

const QVector<CompletedCommand>& kelvo_flash_completed_commands() {
    static const QVector<CompletedCommand> commands = [] {
        QVector<CompletedCommand> out;
        for (const CommandSpec& c : kelvo_flash_commands())
            out.push_back({c.name, c.completes, options_named(names_taken_by(c))});
        for (const QString& group : command_groups()) {
            QStringList names;
            // Names shared by a group's commands, such as "help", repeat here; options_named
            // merges them.
            for (const QString& second : second_command_words(group))
                names << names_taken_by(*find_command_spec(group + QLatin1Char(' ') + second));
            out.push_back({group, ArgumentKind::none, options_named(names)});
        }
        return out;
    }();
    return commands;
}

QStringList first_command_words() {
    QStringList out;
    for (const CommandSpec& c : kelvo_flash_commands()) {
        // Kept as a copy because checked_word returns a reference to its argument, here a
        // temporary. "options write" gives "options".
        const QString first = checked_word(c.name.section(QLatin1Char(' '), 0, 0));
        if (!out.contains(first))
            out << first;
    }
    return out;
}

QStringList second_command_words(const QString& group) {
    QStringList out;
    for (const CommandSpec& c : kelvo_flash_commands()) {
        const QStringList parts = c.name.split(QLatin1Char(' '));
        // A word that starts no two-word command gives an empty list, which the script generators
        // use to tell a plain command from a group.
        if (parts.size() == 2 && parts[0] == group)
            out << checked_word(parts[1]);
    }
    return out;
}

QStringList command_groups() {
    QStringList out;
    for (const CommandSpec& c : kelvo_flash_commands()) {
        const QStringList parts = c.name.split(QLatin1Char(' '));
        if (parts.size() == 2 && !out.contains(parts[0]))
            out << checked_word(parts[0]);
    }
    return out;
}

QStringList editable_field_words() {
    QStringList out;
    for (const NamedOptionField& f : option_field_names())
        if (f.editable)
            out << checked_word(f.name) + QLatin1Char('=');
    return out;
}
