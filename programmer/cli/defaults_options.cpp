/*
 * Turns settings-file defaults into ordinary command-line options, and reports which value of each
 * setting is in force. read_kelvo_flash_defaults() passes check_value() to the file reader, so a
 * setting is judged by the same parser as its option. with_defaults() then does a trial parse
 * through given() and inserts the defaults that the command takes and the line leaves out.
 * print_config() takes the same defaults but adds the built-in values and the source of each. Both
 * translate keys through option_of_default(), since several settings are spelled differently from
 * their options.
 */
#include "cli/defaults_options.h"

#include "bootloader_protocol.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/production_options.h"
#include "cli/reset_options.h"
#include "production/database_url.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// The parsers run only for their checking and their results are dropped; the setting stays text. A
// key that has no branch here passes unchecked.
void check_value(const QString& key, const QString& value) {
    if (key == QLatin1String("rate"))
        parse_rate(value);
    else if (key == QLatin1String("reset"))
        parse_before(value);
    else if (key == QLatin1String("after"))
        parse_after(value);
    else if (key == QLatin1String("connect-timeout"))
        parse_connect_timeout(value);
    else if (key == QLatin1String("connect-attempts"))
        parse_connect_attempts(value);
    else if (key == QLatin1String("database"))
        parse_database_url(value);
    else if (key == QLatin1String("station") || key == QLatin1String("product") ||
             key == QLatin1String("operator"))
        checked_production_name(value, key);
}

// The options the command line sets, and the command its words name (nullptr when none).
struct GivenLine {
    // Each option under the last name in its table entry, whichever spelling was typed, so that
    // one lookup is enough.
    QStringList options;
    const CommandSpec* command = nullptr;
    bool parsed = false;
};

// Uses parse(), which reports a bad line by returning false; process() would print the error and
// end the program here.
GivenLine given(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(kelvo_flash_options());
    GivenLine line;
    if (!parser.parse(arguments))
        return line;
    line.parsed = true;
    // optionNames() gives the names as typed, hence the search through the table for the entry
    // owning each one. An option typed twice is listed twice, which is harmless because the list
    // is only searched.
    for (const QString& name : parser.optionNames()) {
        for (const QCommandLineOption& o : kelvo_flash_options())
            if (o.names().contains(name))
                line.options << o.names().constLast();
    }
    const QStringList words = parser.positionalArguments();
    // Two words are tried before one, so "options write" is found as a whole. For "write fw.bin"
    // the pair names no command, and the first word alone then selects "write".
    if (words.size() >= 2)
        line.command = find_command_spec(words[0] + QLatin1Char(' ') + words[1]);
    if (!line.command && !words.isEmpty())
        line.command = find_command_spec(words[0]);
    return line;
}

// The value in force when neither the command line nor a settings file gives one. Empty means that
// the key has no built-in value, which print_config() shows as "(not set)".
QString built_in(const QString& key) {
    if (key == QLatin1String("rate"))
        return QString::number(bootloader::DEFAULT_BAUD);
    if (key == QLatin1String("reset"))
        return QStringLiteral("default");
    if (key == QLatin1String("after"))
        return QStringLiteral("stay");
    if (key == QLatin1String("database"))
        return default_database_url();
    if (key == QLatin1String("station"))
        return QSysInfo::machineHostName();
    if (key == QLatin1String("connect-timeout"))
        return QString::number(bootloader::READ_TIMEOUT_MS);
    if (key == QLatin1String("connect-attempts"))
        return QString::number(bootloader::DEFAULT_CONNECT_TRIES);
    return {};
}

} // namespace

// A key without a branch here is already the name of its option. The result has to be the last
// name in the option's table entry, because with_defaults() looks it up among names reduced to
// that form.
QString option_of_default(const QString& key) {
    if (key == QLatin1String("rate"))
        return QStringLiteral("baud");
    if (key == QLatin1String("reset"))
        return QStringLiteral("before");
    if (key == QLatin1String("database"))
        return QStringLiteral("db");
    return key;
}

Defaults read_kelvo_flash_defaults(const QStringList& files) {
    return read_defaults(files, check_value);
}

QStringList with_defaults(const QStringList& arguments, const Defaults& defaults) {
    const GivenLine line = given(arguments);
    // config gets its line back untouched: a default inserted as an option would look to
    // print_config() as if it had been typed, and be reported as "command line".
    if (!line.parsed || !line.command || line.command->command == Command::config)
        return arguments;
    const bool boards = line.command->works_on_boards;
    // records, serials, products: commands of the database itself, which name --db in their entry.
    const bool database_command = !boards && line.command->options.contains(QStringLiteral("db"));
    const bool recording = line.options.contains(QStringLiteral("record")) ||
                           line.options.contains(QStringLiteral("stamp"));
    // Defaults go between the program name and the user's own words, so a "--" among those words
    // can't turn them into plain arguments. With rate 460800 in a file, "kelvo-flash write fw.bin"
    // becomes "kelvo-flash --baud=460800 write fw.bin".
    QStringList out = arguments.mid(0, 1);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QString option = option_of_default(it.key());
        if (line.options.contains(option))
            continue;
        // The general rule, for options of the connection; the branches below replace it for the
        // database and the production names, which depend on whether the run records.
        bool takes = boards;
        if (option == QLatin1String("db"))
            takes = recording || database_command;
        else if (option == QLatin1String("station") || option == QLatin1String("product") ||
                 option == QLatin1String("operator"))
            takes = recording; // with records they would narrow the listing instead
        // The "=" form keeps option and value in one argument, even when the value is empty or
        // starts with a dash. Both markers are filled by a single arg() call, so a "%20" inside a
        // database URL is not mistaken for a marker.
        if (takes)
            out << QStringLiteral("--%1=%2").arg(option, it.value().value);
    }
    return out + arguments.mid(1);
}

void print_config(const QStringList& arguments, const Defaults& defaults, const QStringList& files,
                  bool json, QTextStream& out) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(kelvo_flash_options());
    parser.parse(arguments);
    QJsonArray settings;
    QStringList lines;
    for (const QString& key : default_keys()) {
        const QString option = option_of_default(key);
        // Starts from the weakest source and lets stronger ones replace it: built in, then
        // settings file, then command line. With rate set in a file and --baud typed, the typed
        // value is shown as coming from "command line".
        QString value = built_in(key);
        QString from = value.isEmpty() ? QString() : QStringLiteral("built in");
        if (parser.isSet(option)) {
            // An option given several times shows all its values, separated by spaces.
            value = parser.values(option).join(QLatin1Char(' '));
            from = QStringLiteral("command line");
        } else if (defaults.contains(key)) {
            value = defaults[key].value;
            from = defaults[key].origin();
        }
        settings.append(QJsonObject{{QStringLiteral("key"), key},
                                    {QStringLiteral("value"), value},
                                    {QStringLiteral("from"), from}});
        lines << QStringLiteral("%1 %2 %3")
                     .arg(key, -17)
                     .arg(value.isEmpty() ? QStringLiteral("-") : value, -28)
                     .arg(from.isEmpty() ? QStringLiteral("(not set)") : from);
    }
    QJsonArray read;
    QStringList file_lines;
    for (const QString& f : files) {
        // A directory of that name counts as no file.
        const bool exists = QFileInfo(f).isFile();
        read.append(QJsonObject{{QStringLiteral("file"), f}, {QStringLiteral("exists"), exists}});
        file_lines << QStringLiteral("%1%2").arg(f, exists ? QString() : QStringLiteral(" (none)"));
    }
    if (json) {
        out << QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("config")},
                                         {QStringLiteral("settings"), settings},
                                         {QStringLiteral("files"), read}})
                   .toJson(QJsonDocument::Compact)
            << '\n';
    } else {
        out << QStringLiteral("Settings files, later ones winning: %1\n")
                   .arg(file_lines.join(QStringLiteral(", ")));
        for (const QString& l : lines)
            out << l.trimmed() << '\n';
    }
    out.flush();
}
