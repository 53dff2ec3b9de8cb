/*
 * Builds the text of two zsh completion scripts from the programs' option tables. Both begin with
 * a header, a prologue that works out the current word and the option before it, and a case that
 * completes an option's value and returns, so later parts see only words that are not such values.
 * The kelvo-flash script then collects the command words typed so far and picks options, command
 * names, fields or files by them. The pieces share the shell variables cur, prev, eq and command,
 * so their order matters.
 */
#include "docs/zsh_completion.h"

#include "chipsim_pty/chipsim_option_table.h"
#include "docs/completion_words.h"

#include <QStringList>

namespace {

QStringList option_names(const QList<QCommandLineOption>& options) {
    QStringList out;
    for (const QCommandLineOption& o : options)
        for (const QString& n : o.names())
            out << dashed(n);
    return out;
}

// Joined by "|", the names form one case pattern, so a single branch answers every spelling of the
// option.
QString alternatives(const QCommandLineOption& option) {
    QStringList out;
    for (const QString& n : option.names())
        out << dashed(n);
    return out.join(QLatin1Char('|'));
}

// The branches of `case $prev` that complete an option's value; an option whose value offers
// nothing to choose from ends the completion with nothing.
QString value_cases(const QList<QCommandLineOption>& options, const QString& ports_function) {
    QString out = QStringLiteral("    case $prev in\n");
    for (const QCommandLineOption& o : options) {
        QString action;
        switch (value_kind(o)) {
        case ValueKind::none:
            // Without a branch, the word after this option is completed as an ordinary one.
            continue;
        case ValueKind::port:
            action = ports_function.isEmpty() ? QStringLiteral("_files") : ports_function;
            break;
        case ValueKind::rate:
        case ValueKind::words:
            action = QStringLiteral("compadd -- ") + value_words(o).join(QLatin1Char(' '));
            break;
        case ValueKind::file:
            action = QStringLiteral("_files");
            break;
        case ValueKind::directory:
            action = QStringLiteral("_files -/");
            break;
        case ValueKind::free:
            // The shell's no-op: the branch still returns, so no command names are offered where a
            // free value belongs.
            action = QStringLiteral(":");
            break;
        }
        // The return keeps option and command completion from running after a value was handled.
        out += QStringLiteral("        %1) %2; return ;;\n").arg(alternatives(o), action);
    }
    // Reached only when no branch returned. $cur still holds the whole "--opt=VALUE" word, so
    // without this test option names would be offered in place of the value.
    out += QStringLiteral("    esac\n"
                          "    # --opt=VALUE of an option that takes none, or an unknown one.\n"
                          "    [[ -n $eq ]] && return 1\n");
    return out;
}

// The word under the cursor and the option before it; "--opt=VALUE" is the option and its value.
QString prologue(const QString& function) {
    // For "--db=x" this sets prev to "--db" and eq to 1, and compset takes "--db=" off the part to
    // be matched, so that candidates are compared with "x" alone. The brace opened here is closed
    // by the caller's last piece.
    return QStringLiteral("%1() {\n"
                          "    local cur=${words[CURRENT]} prev=${words[CURRENT-1]} eq=\n"
                          "    if [[ $cur == -*=* ]]; then\n"
                          "        prev=${cur%%=*} eq=1\n"
                          "        compset -P '*='\n"
                          "    fi\n")
        .arg(function);
}

QString command_patterns(const QString& name, bool with_arguments) {
    QString n = name;
    n.replace(QLatin1Char(' '), QStringLiteral("\\ "));
    return with_arguments ? n + QLatin1Char('|') + n + QStringLiteral("\\ *") : n;
}

// The #compdef line has to come first in the script, since that is where zsh looks for the program
// the function completes.
const char* const HEADER = "#compdef %1\n"
                           "# zsh completion for %1, made from its option table when it was "
                           "built.\n\n";

} // namespace

QString kelvo_flash_zsh_completion() {
    const QList<QCommandLineOption>& options = kelvo_flash_options();
    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-flash"));
    // The program being completed lists the ports itself, as in the bash script (each line's
    // name, before the two spaces that lead to its description).
    s += QStringLiteral(
        "_kelvo_flash_ports() {\n"
        "    local program=${words[1]}\n"
        "    (( $+commands[$program] )) || [[ -x $program ]] || program=kelvo-flash\n"
        "    local -a ports\n"
        "    ports=(${${(f)\"$(\"$program\" list-ports 2>/dev/null)\"}%%  *})\n"
        "    compadd -a ports\n"
        "    [[ $PREFIX == */* ]] && _files\n"
        "    return 0\n"
        "}\n\n");
    s += prologue(QStringLiteral("_kelvo-flash"));
    s += value_cases(options, QStringLiteral("_kelvo_flash_ports"));
    QStringList taking_values;
    for (const QCommandLineOption& o : options)
        if (value_kind(o) != ValueKind::none)
            taking_values << alternatives(o);
    // Starts at 2 because words[1] is the program, and stops before the word under the cursor. The
    // value-taking options must precede "-*", as the first match wins: their branch also skips the
    // following word, which would otherwise count as a command word. "--opt=VALUE" matches only
    // "-*" and skips just itself.
    s += QStringLiteral("    local -a command\n"
                        "    local i word\n"
                        "    for (( i = 2; i < CURRENT; i++ )); do\n"
                        "        word=${words[i]}\n"
                        "        case $word in\n"
                        "            %1) (( i++ )) ;;\n"
                        "            -*) ;;\n"
                        "            *) command+=(\"$word\") ;;\n"
                        "        esac\n"
                        "    done\n")
             .arg(taking_values.join(QLatin1Char('|')));
    // The options the command takes; before a command is named, every option.
    s += QStringLiteral("    local -a options\n"
                        "    case \"${command[*]}\" in\n");
    for (const CompletedCommand& c : kelvo_flash_completed_commands()) {
        // A group is matched by its bare name only; with arguments allowed, its pattern could
        // catch the group's two-word commands before their own branches.
        const bool group =
            !c.name.contains(QLatin1Char(' ')) && !second_command_words(c.name).isEmpty();
        s += QStringLiteral("        %1) options=(%2) ;;\n")
                 .arg(command_patterns(c.name, !group),
                      option_names(c.options).join(QLatin1Char(' ')));
    }
    // The fallback also serves command words that match no branch. A word starting with "-" ends
    // here, so the case below completes only other words.
    s += QStringLiteral("        *) options=(%1) ;;\n"
                        "    esac\n"
                        "    if [[ $cur == -* ]]; then\n"
                        "        compadd -- $options\n"
                        "        return\n"
                        "    fi\n")
             .arg(option_names(options).join(QLatin1Char(' ')));
    s += QStringLiteral("    case \"${command[*]}\" in\n"
                        "        '') compadd -- %1 ;;\n")
             .arg(first_command_words().join(QLatin1Char(' ')));
    // Matches only while the group's name is the sole command word, so second words are offered
    // just once.
    for (const QString& group : command_groups())
        s += QStringLiteral("        %1) compadd -- %2 ;;\n")
                 .arg(group, second_command_words(group).join(QLatin1Char(' ')));
    QStringList fields_after, files_after;
    for (const CommandSpec& c : kelvo_flash_commands()) {
        if (c.completes == ArgumentKind::option_fields)
            fields_after << command_patterns(c.name, true);
        if (c.completes == ArgumentKind::files)
            files_after << command_patterns(c.name, true);
    }
    // An empty list would leave a branch without a pattern, so the branch is left out. The empty
    // -S suffix stops zsh from adding a space after the field word, so typing can go on directly
    // behind it.
    if (!fields_after.isEmpty())
        s += QStringLiteral("        %1) compadd -S '' -- %2 ;;\n")
                 .arg(fields_after.join(QLatin1Char('|')),
                      editable_field_words().join(QLatin1Char(' ')));
    if (!files_after.isEmpty())
        s += QStringLiteral("        %1) _files ;;\n").arg(files_after.join(QLatin1Char('|')));
    // When zsh autoloads the file, its first call only defines the functions; this last line makes
    // that call complete something too.
    s += QStringLiteral("    esac\n"
                        "}\n\n"
                        "_kelvo-flash \"$@\"\n");
    return s;
}

// There are no command words to track here: a word that is not an option's value gets the full
// option list. The empty ports function makes port values complete as file names.
QString kelvo_chipsim_zsh_completion() {
    const QList<QCommandLineOption>& options = chipsim_options();
    QString s = QString::fromLatin1(HEADER).arg(QStringLiteral("kelvo-chipsim"));
    s += prologue(QStringLiteral("_kelvo-chipsim"));
    s += value_cases(options, QString());
    s += QStringLiteral("    compadd -- %1\n"
                        "}\n\n"
                        "_kelvo-chipsim \"$@\"\n")
             .arg(option_names(options).join(QLatin1Char(' ')));
    return s;
}
