/*
 * Lays out the help texts from the command, option, field and exit-code tables. Sections are built
 * as rows of a name and its text, which two_columns() aligns and wrap() breaks to the width.
 * general_help() joins the sections for the whole tool, while command_help() picks those that
 * concern one command. Most sections begin with their own newline, so one that comes out empty
 * leaves no gap.
 */
#include "cli/help_text.h"

#include "cli/synopsis.h"
#include "option_field_names.h"
#include "option_words.h"

#include <QStringList>
#include <algorithm>

namespace {

constexpr int WIDTH = 79;    // leaves the last column of an 80-column terminal free
constexpr int INDENT = 2;    // of every entry
constexpr int MAX_NAME = 26; // a longer name puts its text on the next line
constexpr int GAP = 2;       // between a name and its text

const QString TOOL = QStringLiteral("kelvo-flash");

// `text` in lines of at most `width` characters, broken between words.
QStringList wrap(const QString& text, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the joining space. At width 10, "aaaa bbbb" takes 9, and adding "cc" would make
        // 12, so "cc" starts a new line. A single word longer than the width is kept whole on its
        // own line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

// Entries of a name and its text, the texts in one column.
QString two_columns(const QVector<QPair<QString, QString>>& rows) {
    // Names over MAX_NAME are left out of the measurement, so one long synopsis can't push every
    // text to the right.
    int name_width = 0;
    for (const auto& row : rows)
        if (row.first.size() <= MAX_NAME)
            name_width = std::max(name_width, static_cast<int>(row.first.size()));
    // With a longest fitting name of 20 characters, texts start at column 2 + 20 + 2 = 24 and have
    // 79 - 24 = 55 characters a line.
    const int text_at = INDENT + name_width + GAP;
    const QString pad(text_at, QLatin1Char(' '));
    QString out;
    for (const auto& row : rows) {
        QString head = QString(INDENT, QLatin1Char(' ')) + row.first;
        const QStringList lines = wrap(row.second, WIDTH - text_at);
        // True only for names over MAX_NAME, as the column was sized to fit all others. The name
        // gets its own line, and the text starts below it at the usual column.
        if (head.size() + GAP > text_at) {
            out += head + QLatin1Char('\n');
            head = pad;
        } else {
            head = head.leftJustified(text_at);
        }
        for (int i = 0; i < lines.size(); ++i)
            out += (i == 0 ? head : pad) + lines[i] + QLatin1Char('\n');
        // A row without text still prints its name. If a long name was already printed above, head
        // is just padding and nothing is added.
        if (lines.isEmpty())
            out += head.trimmed().isEmpty() ? QString() : head.trimmed() + QLatin1Char('\n');
    }
    return out;
}

QString paragraph(const QString& text) {
    return wrap(text, WIDTH).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// "-o, --output <file>", as the option is typed.
QString option_title(const QCommandLineOption& o) {
    QStringList names;
    for (const QString& n : o.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString title = names.join(QStringLiteral(", "));
    if (!o.valueName().isEmpty())
        title += QStringLiteral(" <%1>").arg(o.valueName());
    return title;
}

// Names that the option table lacks are skipped, and when no row remains the heading goes too.
// Callers can therefore pass an empty list.
QString options_section(const QString& heading, const QStringList& names) {
    QVector<QPair<QString, QString>> rows;
    for (const QString& name : names)
        if (const QCommandLineOption* o = find_kelvo_flash_option(name))
            rows.append({option_title(*o), o->description()});
    return rows.isEmpty() ? QString()
                          : QLatin1Char('\n') + heading + QLatin1Char('\n') + two_columns(rows);
}

QString synopsis(const CommandSpec& c) {
    return c.arguments.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.arguments;
}

// Each field with what it takes: its bits, or for debug_level the level.
QString field_list(int word, bool editable) {
    QStringList items;
    for (const NamedOptionField& f : option_field_names()) {
        if (f.word != word || f.editable != editable)
            continue;
        // The word is compared as well as the index, because the index is matched against
        // Option0Field, which describes word 0 only.
        const bool level =
            f.word == 0 && f.index == static_cast<std::size_t>(Option0Field::debug_level);
        const int bits = f.layout().width;
        items << (level ? QStringLiteral("%1 (0 to 2)").arg(f.name)
                        : QStringLiteral("%1 (%2 bit%3)")
                              .arg(f.name)
                              .arg(bits)
                              .arg(bits == 1 ? QString() : QStringLiteral("s")));
    }
    return items.join(QStringLiteral(", "));
}

// The editable fields are listed by word, while the read-only ones of both words share a single
// row, by name alone.
QString option_fields_section() {
    QStringList read_only;
    for (const NamedOptionField& f : option_field_names())
        if (!f.editable)
            read_only << f.name;
    return QStringLiteral("\nOption fields of options write FIELD=VALUE (values hexadecimal, "
                          "0x optional):\n") +
           two_columns({{QStringLiteral("option0"), field_list(0, true)},
                        {QStringLiteral("option1"), field_list(1, true)},
                        {QStringLiteral("shown only"), read_only.join(QStringLiteral(", "))}});
}

QString exit_codes_section() {
    QVector<QPair<QString, QString>> rows;
    for (const ExitCodeHelp& e : kelvo_flash_exit_codes())
        rows.append({QString::number(e.code), e.meaning});
    return QStringLiteral("\nExit codes:\n") + two_columns(rows);
}

} // namespace

QString general_help() {
    QVector<QPair<QString, QString>> commands;
    for (const CommandSpec& c : kelvo_flash_commands())
        commands.append({synopsis(c), c.summary});
    QStringList all_options;
    for (const QCommandLineOption& o : kelvo_flash_options())
        all_options << o.names().constLast();
    return QStringLiteral("Usage: %1 %2\n\n").arg(TOOL, tool_synopsis()) +
           paragraph(kelvo_flash_description()) + QStringLiteral("\nCommands:\n") +
           two_columns(commands) + QLatin1Char('\n') +
           paragraph(QStringLiteral("'%1 help COMMAND' or '%1 COMMAND --help' shows a command's "
                                    "arguments and options.")
                         .arg(TOOL)) +
           options_section(QStringLiteral("Options:"), all_options) + option_fields_section() +
           exit_codes_section();
}

QString command_help(const CommandSpec& c) {
    // A long synopsis goes on in lines indented under the command, broken between its parts only:
    // an option in brackets stays on one line with its value.
    const QString usage_at = QStringLiteral("Usage: %1 ").arg(TOOL);
    // A no-break space: wrap() splits at ordinary spaces only, so it holds words together while
    // the line is being broken.
    const QChar kept(0x00A0);
    QString text = command_synopsis(c);
    int depth = 0;
    for (QChar& ch : text) {
        depth += ch == QLatin1Char('[') ? 1 : ch == QLatin1Char(']') ? -1 : 0;
        if (depth > 0 && ch == QLatin1Char(' '))
            ch = kept;
    }
    // "Usage: kelvo-flash " takes 19 characters, leaving 60 for each line; later lines are
    // indented by the same 19.
    QStringList usage = wrap(text, WIDTH - usage_at.size());
    // Ordinary spaces come back before printing, so that a usage line copied into a shell splits
    // into words as expected.
    for (QString& line : usage)
        line.replace(kept, QLatin1Char(' '));
    QString out = usage_at +
                  usage.join(QLatin1Char('\n') + QString(usage_at.size(), QLatin1Char(' '))) +
                  QStringLiteral("\n\n") + paragraph(c.summary);
    if (!c.argument_help.isEmpty()) {
        QVector<QPair<QString, QString>> rows;
        for (const ArgumentHelp& a : c.argument_help)
            rows.append({a.name, a.text});
        out += QStringLiteral("\nArguments:\n") + two_columns(rows);
    }
    out += options_section(QStringLiteral("Options of %1:").arg(c.name), c.options);
    if (c.works_on_boards)
        out += options_section(QStringLiteral("Options of every command on boards:"),
                               board_option_names());
    // Tied to the kind of completion, so the field list appears for commands whose arguments are
    // FIELD=VALUE and stays out of the others' help.
    if (c.completes == ArgumentKind::option_fields)
        out += option_fields_section();
    out += QStringLiteral("\n") +
           paragraph(
               QStringLiteral("'%1 --help' lists every command, option and exit code.").arg(TOOL));
    return out;
}
