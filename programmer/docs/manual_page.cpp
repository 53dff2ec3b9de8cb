#include "docs/manual_page.h"

namespace {

// Text as roff reads it: a backslash is an escape, a line that starts with '.' or '\'' is a
// request, and '-' may be set as a hyphen, which breaks copying options out of the page.
QString roff_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            out += QStringLiteral("\\-");
        else
            out += c;
    }
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

// Roff text with the spaces inside brackets unbreakable: "[--since TIME]" stays on one line.
QString unbroken_in_brackets(const QString& roff) {
    QString out;
    int depth = 0;
    for (const QChar c : roff) {
        depth += c == QLatin1Char('[') ? 1 : c == QLatin1Char(']') ? -1 : 0;
        out += depth > 0 && c == QLatin1Char(' ') ? QStringLiteral("\\ ") : QString(c);
    }
    return out;
}

QString bold(const QString& text) {
    return QStringLiteral("\\fB") + roff_text(text) + QStringLiteral("\\fR");
}

QString italic(const QString& text) {
    return QStringLiteral("\\fI") + roff_text(text) + QStringLiteral("\\fR");
}

// "-o, --output FILE" as the option's tag line.
QString option_tag(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names())
        names << bold((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString tag = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        tag += QLatin1Char(' ') + italic(option.valueName());
    return tag;
}

void tagged(QString& out, const QString& tag, const QString& text) {
    out += QStringLiteral(".TP\n") + tag + QLatin1Char('\n') + roff_text(text) + QLatin1Char('\n');
}

void section(QString& out, const char* title) {
    out += QStringLiteral(".SH ") + QLatin1String(title) + QLatin1Char('\n');
}

} // namespace

QString manual_page_roff(const ManualPage& page) {
    QString out;
    out += QStringLiteral(".TH %1 1 \"\" \"Kelvo %2\" \"User Commands\"\n")
               .arg(page.name.toUpper(), page.version);
    // Option names and paths must not be hyphenated at a line's end: a reader copies them.
    out += QStringLiteral(".nh\n");
    section(out, "NAME");
    out += roff_text(page.name) + QStringLiteral(" \\- ") + roff_text(page.summary) +
           QLatin1Char('\n');

    // Each form of the command its own paragraph, a long one going on indented under it, set
    // ragged and broken only between its parts.
    section(out, "SYNOPSIS");
    out += QStringLiteral(".ad l\n.PD 0\n");
    for (const QString& line : page.synopsis)
        out += QStringLiteral(".HP %1n\n").arg(page.name.size() + 1) + bold(page.name) +
               QLatin1Char(' ') + unbroken_in_brackets(roff_text(line)) + QLatin1Char('\n');
    out += QStringLiteral(".PD\n.ad b\n");

    section(out, "DESCRIPTION");
    for (int i = 0; i < page.description.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(".PP\n");
        out += roff_text(page.description[i]) + QLatin1Char('\n');
    }

    if (!page.commands.isEmpty()) {
        section(out, "COMMANDS");
        for (const ManualCommand& c : page.commands) {
            QString tag = bold(c.name);
            if (!c.arguments.isEmpty())
                tag += QLatin1Char(' ') + italic(c.arguments);
            tagged(out, tag, c.summary);
        }
    }

    section(out, "OPTIONS");
    for (const QCommandLineOption& option : page.options) {
        QString text = option.description();
        const QStringList defaults = option.defaultValues();
        if (!defaults.isEmpty() && !text.contains(QStringLiteral("default")))
            text += QStringLiteral(" Default: %1.").arg(defaults.join(QStringLiteral(", ")));
        tagged(out, option_tag(option), text);
    }

    if (!page.exit_status.isEmpty()) {
        section(out, "EXIT STATUS");
        for (const ManualEntry& e : page.exit_status)
            tagged(out, bold(e.first), e.second);
    }
    if (!page.environment.isEmpty()) {
        section(out, "ENVIRONMENT");
        for (const ManualEntry& e : page.environment)
            tagged(out, bold(e.first), e.second);
    }
    if (!page.see_also.isEmpty()) {
        section(out, "SEE ALSO");
        QStringList refs;
        for (const QString& ref : page.see_also) {
            const int paren = ref.indexOf(QLatin1Char('('));
            refs << (paren > 0 ? bold(ref.left(paren)) + roff_text(ref.mid(paren)) : bold(ref));
        }
        out += refs.join(QStringLiteral(",\n")) + QLatin1Char('\n');
    }
    return out;
}
