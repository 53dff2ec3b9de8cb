#include "command_line.h"

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/reset_options.h"
#include "version/version_text.h"

#include <QCommandLineParser>

namespace {

const QString TOOL = QStringLiteral("kelvo-flash");

// Built from offered_rates(), the same list parse_baud tests against, so the message can't name a
// rate that is then refused.
QString rates_text() {
    QStringList out;
    for (int rate : offered_rates())
        out << QString::number(rate);
    return out.join(QStringLiteral(", "));
}

} // namespace

int parse_rate(const QString& text) {
    bool ok = false;
    const int rate = text.toInt(&ok, 10);
    if (!ok || !offered_rates().contains(rate))
        throw UsageError(
            QStringLiteral("--baud must be one of %1, not '%2'").arg(rates_text(), text));
    return rate;
}

namespace {

// The command its words select, and how many words it took ("options write" takes two).
const CommandSpec& command_of(const QStringList& words, int* taken) {
    if (words.isEmpty())
        throw UsageError(QStringLiteral("no command given; try %1 --help").arg(TOOL));
    const QString one = words[0];
    const QString two = words.size() >= 2 ? one + QLatin1Char(' ') + words[1] : QString();
    // Two words first: "products add" is not "products" with a word of its own.
    for (const CommandSpec& c : kelvo_flash_commands())
        if (!two.isEmpty() && c.name == two) {
            *taken = 2;
            return c;
        }
    QStringList group; // the second words of the commands `one` begins
    for (const CommandSpec& c : kelvo_flash_commands()) {
        if (c.name == one) {
            *taken = 1;
            return c;
        }
        if (c.name.startsWith(one + QLatin1Char(' ')))
            group << c.name.mid(one.size() + 1);
    }
    if (!group.isEmpty())
        throw UsageError(
            QStringLiteral("%1 needs '%2'").arg(one, group.join(QStringLiteral("' or '"))));
    throw UsageError(QStringLiteral("unknown command '%1'").arg(one));
}

// A word that looks like a negative number ("-1", "-0x10"): QCommandLineParser would take it for
// an option.
bool looks_negative(const QString& word) {
    return word.size() >= 2 && word[0] == QLatin1Char('-') && word[1].isDigit();
}

// The arguments with every option (and its value) ahead of a "--" and every other word after it,
// in their order: a negative number among the words then reaches the number check, which says
// what is wrong with it, instead of passing for an unknown option.
QStringList words_after_options(const QStringList& arguments) {
    QStringList options;
    QStringList words;
    // Starts after the program name, which the return statement puts back in front because the
    // parser skips the first entry.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // The user's own "--" ends the scan: what follows is all words, even if it starts with a
        // dash. The marker is dropped here because the result gets one of its own.
        if (a == QLatin1String("--")) {
            words += arguments.mid(i + 1);
            break;
        }
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-") || looks_negative(a)) {
            words << a;
            continue;
        }
        options << a;
        // One dash or two are treated alike, to match the ParseAsLongOptions mode set in
        // parse_command_line.
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        // The value is already attached, as in --baud=115200, so the next argument must not be
        // taken for it.
        if (name.contains(QLatin1Char('=')))
            continue;
        // An option that takes a value pulls the next argument along, whatever it looks like;
        // otherwise the value would land behind the "--" and count as a word. An unknown option
        // moves alone and is left for the parser to report.
        for (const QCommandLineOption& o : kelvo_flash_options())
            if (o.names().contains(name) && !o.valueName().isEmpty() && i + 1 < arguments.size())
                options << arguments[++i];
    }
    // For example, "read -1 4 --port P" becomes "--port P -- read -1 4", so "-1" gets as far as
    // number_argument.
    return QStringList{arguments.value(0)} + options + QStringList{QStringLiteral("--")} + words;
}

// `help [COMMAND]`, or `[COMMAND] --help`: the command's own help, or the whole tool's. Words
// that name no command are an error after `help`; with --help the whole help answers them.
QString help_for(QStringList words, bool help_option) {
    const bool help_word = words.value(0) == QLatin1String("help");
    if (help_word)
        words.removeFirst();
    if (words.isEmpty())
        return general_help();
    // A group's word alone ("options", "otp", "reg"): the help of both its commands.
    if (words.size() == 1 || (help_option && !help_word && words.size() >= 1)) {
        const CommandSpec* read = find_command_spec(words[0] + QStringLiteral(" read"));
        const CommandSpec* write = find_command_spec(words[0] + QStringLiteral(" write"));
        const bool whole_group = words.size() == 1 || (words[1] != QLatin1String("read") &&
                                                       words[1] != QLatin1String("write"));
        if (read && write && whole_group)
            return command_help(*read) + QLatin1Char('\n') + command_help(*write);
    }
    const CommandSpec* command = nullptr;
    try {
        int taken = 0;
        command = &command_of(words, &taken);
        if (help_word && words.size() > taken)
            throw UsageError(QStringLiteral("help takes one command, got '%1'")
                                 .arg(words.join(QLatin1Char(' '))));
    } catch (const UsageError&) {
        if (help_option && !help_word)
            return general_help();
        throw;
    }
    return command_help(*command);
}

} // namespace

QString command_name(Command command) {
    const CommandSpec* entry = find_command_spec(command);
    return entry ? entry->name : QStringLiteral("help");
}

// Copied once, on the first call; the returned reference stays valid for later callers.
const QVector<int>& offered_rates() {
    static const QVector<int> rates(bootloader::OFFERED_RATES.begin(),
                                    bootloader::OFFERED_RATES.end());
    return rates;
}

namespace {

// An option that takes one value, given twice, is a mistake whichever value was meant; only
// --port (one board each) and --raw (one file each) may come several times.
void refuse_repeated_values(const QCommandLineParser& parser) {
    for (const QCommandLineOption& o : kelvo_flash_options()) {
        const QString name = o.names().constLast();
        if (o.valueName().isEmpty() || name == QLatin1String("port") ||
            name == QLatin1String("raw"))
            continue;
        if (parser.values(name).size() > 1)
            throw UsageError(QStringLiteral("--%1 is given twice").arg(name));
    }
}

OutputFormat output_format_option(const QString& text) {
    if (text == QLatin1String("raw"))
        return OutputFormat::raw;
    if (text == QLatin1String("ihex") || text == QLatin1String("hex"))
        return OutputFormat::intel_hex;
    if (text == QLatin1String("srec"))
        return OutputFormat::srecord;
    throw UsageError(QStringLiteral("--format must be raw, ihex or srec, not '%1'").arg(text));
}

} // namespace

CommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(kelvo_flash_description());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(kelvo_flash_options());
    QStringList synopsis;
    for (const CommandSpec& c : kelvo_flash_commands())
        synopsis << (c.arguments.isEmpty() ? c.name : c.name + QLatin1Char(' ') + c.arguments);
    parser.addPositionalArgument(QStringLiteral("command"), synopsis.join(QStringLiteral(" | ")));
    const auto option = [](const char* name) { return QString::fromLatin1(name); };
    const QString help = option("help");
    const QString version = option("version");
    const QString port = option("port");
    const QString baud = option("baud");
    const QString before = option("before");
    const QString after = option("after");
    const QString trace = option("trace");
    const QString quiet = option("quiet");
    const QString verbose = option("verbose");
    const QString json = option("json");
    const QString output = option("output");
    const QString page_size = option("page-size");
    const QString format = option("format");
    const QString wait = option("wait");

    if (!parser.parse(words_after_options(arguments)))
        throw UsageError(parser.errorText());
    refuse_repeated_values(parser);

    CommandLine cl;
    cl.json = parser.isSet(json);
    cl.quiet = parser.isSet(quiet);
    cl.verbose = parser.isSet(verbose);
    cl.trace = parser.isSet(trace);
    if (parser.isSet(version)) {
        cl.command = Command::help;
        cl.help_text = version_text(TOOL) + QLatin1Char('\n');
        return cl;
    }
    if (parser.isSet(help) || parser.positionalArguments().value(0) == QLatin1String("help")) {
        cl.command = Command::help;
        cl.help_text = help_for(parser.positionalArguments(), parser.isSet(help));
        return cl;
    }
    if (cl.json && cl.quiet)
        throw UsageError(QStringLiteral("--json and --quiet don't go together"));
    if (cl.verbose && (cl.json || cl.quiet))
        throw UsageError(QStringLiteral("--verbose and --%1 don't go together")
                             .arg(cl.json ? QStringLiteral("json") : QStringLiteral("quiet")));
    cl.ports = parser.values(port);
    for (const QString& p : cl.ports)
        if (p.trimmed().isEmpty())
            throw UsageError(QStringLiteral("--port needs a port name"));
    if (cl.ports.removeDuplicates() > 0)
        throw UsageError(QStringLiteral("a port is named twice"));
    cl.baud = parse_rate(parser.value(baud));
    cl.connect = read_connect_options(parser, parse_before(parser.value(before)));
    cl.after = parse_after(parser.value(after));

    QStringList words = parser.positionalArguments();
    int taken = 0;
    const CommandSpec& entry = command_of(words, &taken);
    cl.command = entry.command;
    const QString command_word = words.mid(0, taken).join(QLatin1Char(' '));
    words = words.mid(taken);

    // An option the command's entry does not name; those every board command takes, and --baud,
    // are not checked here.
    const auto refuse_unless_taken = [&parser, &entry](const QString& name) {
        if (parser.isSet(name) && !entry.options.contains(name))
            throw UsageError(QStringLiteral("--%1 belongs to %2").arg(name, commands_taking(name)));
    };
    for (const char* name : {"all", "diff", "yes", "output"})
        refuse_unless_taken(option(name));
    CommandWords given{words, command_word, parser, parser.value(output), {}, {}};
    if (parser.isSet(output) && given.output.trimmed().isEmpty())
        throw UsageError(QStringLiteral("--output needs a file name"));
    refuse_unless_taken(format);
    if (parser.isSet(format))
        given.output_format = output_format_option(parser.value(format));
    for (const char* name : {"raw", "full", "page-size"})
        refuse_unless_taken(option(name));
    given.write_settings.full = parser.isSet(option("full"));
    refuse_unless_taken(wait);
    cl.wait = parser.isSet(wait) || entry.name == QLatin1String("station");
    // A station redraws one table of its sockets: step lines would have no place in it.
    if (cl.wait && cl.verbose)
        throw UsageError(QStringLiteral("--verbose and a station don't go together: its table "
                                        "shows what each socket is doing"));
    if (parser.isSet(page_size)) {
        const std::optional<quint32> size = parse_number(parser.value(page_size));
        if (!size || !valid_page_size(*size))
            throw UsageError(
                QStringLiteral("--page-size must be a power of two from 512 to 0x40000, not '%1'")
                    .arg(parser.value(page_size)));
        given.write_settings.page_size = *size;
        given.write_settings.page_size_stated = true;
    }

    cl.arguments = entry.parse(given);
    // config shows what is in force, options given here included; none of them is checked here.
    if (cl.command == Command::config)
        return cl;
    const bool needs_ports = entry.works_on_boards;
    if (needs_ports && cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 needs --port").arg(command_word));
    // One file can hold what one board sent.
    if (!output_file(cl.arguments).isEmpty() && cl.ports.size() > 1)
        throw UsageError(
            QStringLiteral("%1 -o reads one board; give one --port").arg(command_word));
    if (!needs_ports && !cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no --port").arg(command_word));
    cl.production = read_production_options(parser, entry);
    return cl;
}
