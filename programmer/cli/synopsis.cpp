#include "cli/synopsis.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// A value name as a synopsis shows it: a placeholder in capitals, a list of words as it is.
QString placeholder(const QString& value_name) {
    return value_name.contains(QLatin1Char('|')) ? value_name : value_name.toUpper();
}

// Whether the arguments' text already shows the option under one of its names.
bool shown_in(const QString& arguments, const QCommandLineOption& option) {
    static const QRegularExpression separators(QStringLiteral("[\\s\\[\\]|]+"));
    const QStringList tokens = arguments.split(separators, Qt::SkipEmptyParts);
    for (const QString& name : option.names())
        if (tokens.contains(dashed(name)))
            return true;
    return false;
}

} // namespace

QString tool_synopsis() {
    return QStringLiteral("COMMAND [ARGUMENTS] [OPTIONS]");
}

QString command_synopsis(const CommandSpec& c) {
    QStringList parts{c.name};
    if (!c.arguments.isEmpty())
        parts << c.arguments;
    for (const QString& name : c.options) {
        const QCommandLineOption* o = find_kelvo_flash_option(name);
        if (!o || shown_in(c.arguments, *o))
            continue;
        const QString value = o->valueName();
        parts << QStringLiteral("[%1%2]").arg(
            dashed(name), value.isEmpty() ? QString() : QLatin1Char(' ') + placeholder(value));
    }
    if (c.works_on_boards)
        parts << QStringLiteral("--port PORT [OPTIONS]");
    return parts.join(QLatin1Char(' '));
}
