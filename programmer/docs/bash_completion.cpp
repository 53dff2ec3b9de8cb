#include "docs/bash_completion.h"

#include "bootloader_protocol.h"
#include "chipsim_pty/chipsim_option_table.h"
#include "cli/command_table.h"
#include "docs/completion_words.h"
#include "option_field_names.h"

#include <QMap>
#include <QStringList>
#include <stdexcept>

namespace {

QString words(const QStringList& list) {
    QStringList out;
    for (const QString& w : list)
        out << checked_word(w);
    return out.join(QLatin1Char(' '));
}

QStringList all_names(const QList<QCommandLineOption>& options) {
    QStringList out;
    for (const QCommandLineOption& o : options)
        for (const QString& n : o.names())
            out << dashed(n);
    return out;
}

QStringList names_taking_values(const QList<QCommandLineOption>& options) {
    QStringList out;
    for (const QCommandLineOption& o : options)
        if (!o.valueName().isEmpty())
            for (const QString& n : o.names())
                out << dashed(n);
    return out;
}

// The case branch that completes the value of `option`, or nothing when its value name offers
// nothing to choose from (a number, a name, a URL).
QString value_branch(const QCommandLineOption& option, const QString& ports_function) {
    const QString value = option.valueName();
    QString action;
    if (value == QLatin1String("port") && !ports_function.isEmpty()) {
        action = ports_function + QStringLiteral(" \"$cur\"");
    } else if (value == QLatin1String("rate")) {
        QStringList rates;
        for (int rate : bootloader::OFFERED_RATES)
            rates << QString::number(rate);
        action = QStringLiteral("COMPREPLY=($(compgen -W '%1' -- \"$cur\"))").arg(words(rates));
    } else if (value.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        action = QStringLiteral(
            "compopt -o filenames; local IFS=$'\\n'; COMPREPLY=($(compgen -f -- \"$cur\"))");
    } else if (value.compare(QLatin1String("dir"), Qt::CaseInsensitive) == 0) {
        action = QStringLiteral(
            "compopt -o filenames; local IFS=$'\\n'; COMPREPLY=($(compgen -d -- \"$cur\"))");
    } else if (value.contains(QLatin1Char('|'))) {
        action = QStringLiteral("COMPREPLY=($(compgen -W '%1' -- \"$cur\"))")
                     .arg(words(value.split(QLatin1Char('|'))));
    } else {
        action = QStringLiteral(":");
    }
    QStringList patterns;
    for (const QString& n : option.names())
        patterns << dashed(n);
    return QStringLiteral("        %1) %2; return ;;\n")
        .arg(patterns.join(QLatin1Char('|')), action);
}

// The start every script shares: the word under the cursor and the one before it, with
// "--opt=value" (which bash splits at '=') seen as the option and its value.
QString prologue(const QString& function) {
    return QStringLiteral("%1() {\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]} prev= eq= i\n"
                          "    COMPREPLY=()\n"
                          "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                          "    if [[ $cur == = ]]; then\n"
                          "        cur= eq=1\n"
                          "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
                          "        prev=${COMP_WORDS[COMP_CWORD-2]} eq=1\n"
                          "    fi\n")
        .arg(function);
}

QString value_cases(const QList<QCommandLineOption>& options, const QString& ports_function) {
    QString out = QStringLiteral("    case $prev in\n");
    for (const QCommandLineOption& o : options)
        if (!o.valueName().isEmpty())
            out += value_branch(o, ports_function);
    out += QStringLiteral("    esac\n");
    return out;
}

const char* const OFFER_OPTIONS = "    if [[ $cur == -* ]]; then\n"
                                  "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                                  "        return\n"
                                  "    fi\n";

// A command alone, or followed by its arguments, as a case pattern of ${command[*]}.
QString command_patterns(const QStringList& names, bool with_arguments = true) {
    QStringList out;
    for (QString n : names) {
        n.replace(QLatin1Char(' '), QStringLiteral("\\ "));
        out << n;
        if (with_arguments)
            out << n + QStringLiteral("\\ *");
    }
    return out.join(QLatin1Char('|'));
}

const char* const HEADER =
    "# bash completion for %1, made from its option table when it was built.\n"
    "# shellcheck shell=bash\n\n";

} // namespace

QString kelvo_flash_bash_completion() {
    const QList<QCommandLineOption>& options = kelvo_flash_options();
    const QString ports = QStringLiteral("_kelvo_flash_ports");

    // First words of the commands, and the second words of the two-word ones.
    QStringList first;
    QMap<QString, QStringList> second;
    QMap<ArgumentKind, QStringList> by_kind; // full command names by what follows them
    for (const CommandSpec& c : kelvo_flash_commands()) {
        const QStringList parts = c.name.split(QLatin1Char(' '));
        if (!first.contains(parts[0]))
            first << parts[0];
        if (parts.size() == 2)
            second[parts[0]] << parts[1];
        for (const QString& p : parts)
            checked_word(p);
        by_kind[c.completes] << c.name;
    }
    QStringList fields;
    for (const NamedOptionField& f : option_field_names())
        if (f.editable)
            fields << checked_word(f.name) + QLatin1Char('=');

    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-flash"));
    // The program being completed lists the ports itself, so the completion offers exactly what
    // --port takes: serial devices, and "Simulator" when KELVO_SIMULATOR names a file. A path
    // being typed also completes as a file name, for pseudo-terminals the list leaves out. A line
    // of the list is the name, then after two spaces what is known of the port: the name is kept.
    s += ports +
         QStringLiteral("() {\n"
                        "    local program=${COMP_WORDS[0]}\n"
                        "    command -v \"$program\" >/dev/null 2>&1 || program=kelvo-flash\n"
                        "    local IFS=$'\\n'\n"
                        "    COMPREPLY=($(compgen -W \"$(\"$program\" list-ports 2>/dev/null | sed "
                        "'s/  .*//')\" "
                        "-- \"$1\"))\n"
                        "    if [[ $1 == */* ]]; then\n"
                        "        compopt -o filenames\n"
                        "        COMPREPLY+=($(compgen -f -- \"$1\"))\n"
                        "    fi\n"
                        "}\n\n");
    s += prologue(QStringLiteral("_kelvo_flash"));
    s += QStringLiteral("    local options='%1'\n").arg(words(all_names(options)));
    s += value_cases(options, ports);
    // The command words typed so far: every word that is neither an option nor an option's value.
    s += QStringLiteral("    local command=() word\n"
                        "    for (( i = 1; i < COMP_CWORD; i++ )); do\n"
                        "        word=${COMP_WORDS[i]}\n"
                        "        case $word in\n"
                        "            %1)\n"
                        "                if [[ ${COMP_WORDS[i+1]} == = ]]; then (( i += 2 )); else "
                        "(( i++ )); fi ;;\n"
                        "            -*) [[ ${COMP_WORDS[i+1]} == = ]] && (( i += 2 )) ;;\n"
                        "            *) command+=(\"$word\") ;;\n"
                        "        esac\n"
                        "    done\n")
             .arg(names_taking_values(options).join(QLatin1Char('|')));
    // The options the command takes; before a command is named, every option.
    s += QStringLiteral("    case ${command[*]} in\n");
    for (const CompletedCommand& c : kelvo_flash_completed_commands()) {
        // A group's word alone is only that word: "options write ..." is a command of its own.
        const bool group =
            !c.name.contains(QLatin1Char(' ')) && !second_command_words(c.name).isEmpty();
        s += QStringLiteral("        %1) options='%2' ;;\n")
                 .arg(command_patterns({c.name}, !group), words(all_names(c.options)));
    }
    s += QStringLiteral("    esac\n");
    s += QLatin1String(OFFER_OPTIONS);
    s += QStringLiteral("    case ${command[*]} in\n"
                        "        '') COMPREPLY=($(compgen -W '%1' -- \"$cur\")); return ;;\n")
             .arg(words(first));
    for (auto it = second.cbegin(); it != second.cend(); ++it)
        s += QStringLiteral("        %1) COMPREPLY=($(compgen -W '%2' -- \"$cur\")); return ;;\n")
                 .arg(checked_word(it.key()), words(it.value()));
    if (!by_kind.value(ArgumentKind::option_fields).isEmpty())
        s += QStringLiteral("        %1)\n"
                            "            [[ -n $eq ]] && return # a field's value\n"
                            "            compopt -o nospace\n"
                            "            COMPREPLY=($(compgen -W '%2' -- \"$cur\")); return ;;\n")
                 .arg(command_patterns(by_kind.value(ArgumentKind::option_fields)), words(fields));
    if (!by_kind.value(ArgumentKind::files).isEmpty())
        s += QStringLiteral(
                 "        %1)\n"
                 "            compopt -o filenames\n"
                 "            local IFS=$'\\n'; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n")
                 .arg(command_patterns(by_kind.value(ArgumentKind::files)));
    s += QStringLiteral("    esac\n"
                        "}\n"
                        "complete -F _kelvo_flash kelvo-flash\n");
    return s;
}

QString kelvo_chipsim_bash_completion() {
    const QList<QCommandLineOption>& options = chipsim_options();
    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-chipsim"));
    s += prologue(QStringLiteral("_kelvo_chipsim"));
    s += QStringLiteral("    local options='%1'\n").arg(words(all_names(options)));
    s += value_cases(options, QString());
    s += QLatin1String(OFFER_OPTIONS);
    s += QStringLiteral("    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                        "}\n"
                        "complete -F _kelvo_chipsim kelvo-chipsim\n");
    return s;
}
