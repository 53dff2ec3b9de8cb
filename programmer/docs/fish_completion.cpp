#include "docs/fish_completion.h"

#include "chipsim_pty/chipsim_option_table.h"
#include "docs/completion_words.h"

#include <QStringList>

namespace {

// Text inside fish's single quotes, where only \ and ' need escaping.
QString quoted(const QString& text) {
    QString q = text;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The first sentence of an option's help, as fish shows it beside the option.
QString summary(const QCommandLineOption& option) {
    const QString text = option.description().simplified();
    const int end = text.indexOf(QStringLiteral(". "));
    QString first = end < 0 ? text : text.left(end);
    if (first.endsWith(QLatin1Char('.')))
        first.chop(1);
    return first;
}

// "-s o -l output -r -F": an option's names and what its value completes with.
QString option_flags(const QCommandLineOption& o, const QString& ports_function) {
    QStringList flags;
    for (const QString& n : o.names())
        flags << (n.size() == 1 ? QStringLiteral("-s ") : QStringLiteral("-l ")) + checked_word(n);
    switch (value_kind(o)) {
    case ValueKind::none:
        break;
    case ValueKind::port:
        flags << (ports_function.isEmpty() ? QStringLiteral("-r -F")
                                           : QStringLiteral("-x -a '(%1)'").arg(ports_function));
        break;
    case ValueKind::rate:
    case ValueKind::words:
        flags << QStringLiteral("-x -a ") + quoted(value_words(o).join(QLatin1Char(' ')));
        break;
    case ValueKind::file:
        flags << QStringLiteral("-r -F");
        break;
    case ValueKind::directory:
        flags << QStringLiteral("-x -a '(__fish_complete_directories (commandline -ct))'");
        break;
    case ValueKind::free:
        flags << QStringLiteral("-x");
        break;
    }
    flags << QStringLiteral("-d ") + quoted(summary(o));
    return flags.join(QLatin1Char(' '));
}

const char* const HEADER = "# fish completion for %1, made from its option table when it was "
                           "built.\n\n";

// A command, for __kelvo_flash_in: a group's word alone matches only itself.
QString command_argument(const QString& name) {
    const bool group = !name.contains(QLatin1Char(' ')) && !second_command_words(name).isEmpty();
    return quoted((group ? QStringLiteral("exact:") : QString()) + name);
}

} // namespace

QString kelvo_flash_fish_completion() {
    const QList<QCommandLineOption>& options = kelvo_flash_options();
    QStringList taking_values;
    for (const QCommandLineOption& o : options)
        if (value_kind(o) != ValueKind::none)
            for (const QString& n : o.names())
                taking_values << dashed(n);

    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-flash"));
    // The command words typed so far, joined by spaces: every word that is neither an option nor
    // an option's value.
    s += QStringLiteral("function __kelvo_flash_command\n"
                        "    set -l words (commandline -opc)\n"
                        "    set -e words[1]\n"
                        "    set -l command\n"
                        "    set -l skip 0\n"
                        "    for word in $words\n"
                        "        if test $skip = 1\n"
                        "            set skip 0\n"
                        "            continue\n"
                        "        end\n"
                        "        switch $word\n"
                        "            case %1\n"
                        "                set skip 1\n"
                        "            case '-*'\n"
                        "            case '*'\n"
                        "                set -a command $word\n"
                        "        end\n"
                        "    end\n"
                        "    echo \"$command\"\n"
                        "end\n\n")
             .arg(taking_values.join(QLatin1Char(' ')));
    // Whether the command typed is one of the arguments, alone or followed by its own arguments;
    // "exact:WORDS" only alone.
    s += QStringLiteral(
        "function __kelvo_flash_in\n"
        "    set -l command (__kelvo_flash_command)\n"
        "    for name in $argv\n"
        "        if string match -q 'exact:*' -- $name\n"
        "            test \"$command\" = (string replace 'exact:' '' -- $name); and return 0\n"
        "        else if test \"$command\" = \"$name\"; or string match -q -- \"$name *\" "
        "\"$command\"\n"
        "            return 0\n"
        "        end\n"
        "    end\n"
        "    return 1\n"
        "end\n\n");
    // The program being completed lists the ports itself, a port's description after its name
    // (fish shows it beside the name); a path being typed completes as a file name too, for
    // pseudo-terminals the list leaves out.
    s += QStringLiteral("function __kelvo_flash_ports\n"
                        "    set -l program (commandline -opc)[1]\n"
                        "    command -q $program; or set program kelvo-flash\n"
                        "    $program list-ports 2>/dev/null | string replace -- '  ' \\t\n"
                        "    set -l token (commandline -ct)\n"
                        "    string match -q -- '*/*' $token; and __fish_complete_path $token\n"
                        "end\n\n");
    s += QStringLiteral("complete -c kelvo-flash -f\n");
    s += QStringLiteral("complete -c kelvo-flash -n '__kelvo_flash_in \"\"' -a %1\n")
             .arg(quoted(first_command_words().join(QLatin1Char(' '))));
    for (const QString& group : command_groups())
        s += QStringLiteral("complete -c kelvo-flash -n '__kelvo_flash_in exact:%1' -a %2\n")
                 .arg(group, quoted(second_command_words(group).join(QLatin1Char(' '))));
    QStringList fields_after, files_after;
    for (const CommandSpec& c : kelvo_flash_commands()) {
        if (c.completes == ArgumentKind::option_fields)
            fields_after << quoted(c.name);
        if (c.completes == ArgumentKind::files)
            files_after << quoted(c.name);
    }
    const auto condition = [](const QStringList& names) {
        QString args = names.join(QLatin1Char(' '));
        args.replace(QLatin1Char('\''), QLatin1Char('"'));
        return QStringLiteral("'__kelvo_flash_in %1'").arg(args);
    };
    if (!fields_after.isEmpty())
        s += QStringLiteral("complete -c kelvo-flash -n %1 -a %2\n")
                 .arg(condition(fields_after),
                      quoted(editable_field_words().join(QLatin1Char(' '))));
    if (!files_after.isEmpty())
        s += QStringLiteral("complete -c kelvo-flash -n %1 -F\n").arg(condition(files_after));
    // Each option where a command that takes it is typed, or before any command.
    for (const QCommandLineOption& o : options) {
        QStringList takers{quoted(QString())};
        for (const CompletedCommand& c : kelvo_flash_completed_commands())
            for (const QCommandLineOption& taken : c.options)
                if (taken.names() == o.names())
                    takers << command_argument(c.name);
        s += QStringLiteral("complete -c kelvo-flash -n %1 %2\n")
                 .arg(condition(takers), option_flags(o, QStringLiteral("__kelvo_flash_ports")));
    }
    return s;
}

QString kelvo_chipsim_fish_completion() {
    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-chipsim"));
    s += QStringLiteral("complete -c kelvo-chipsim -f\n");
    for (const QCommandLineOption& o : chipsim_options())
        s += QStringLiteral("complete -c kelvo-chipsim %1\n").arg(option_flags(o, QString()));
    return s;
}
