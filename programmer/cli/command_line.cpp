#include "command_line.h"

#include "cli/command_table.h"
#include "cli/help_text.h"
#include "jobs/FileError.h"
#include "option_field_names.h"
#include "option_words.h"
#include "version/version_text.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString TOOL = QStringLiteral("kelvo-flash");

QString rates_text() {
    QStringList out;
    for (int rate : offered_rates())
        out << QString::number(rate);
    return out.join(QStringLiteral(", "));
}

int parse_baud(const QString& text) {
    bool ok = false;
    const int rate = text.toInt(&ok, 10);
    if (!ok || !offered_rates().contains(rate))
        throw UsageError(
            QStringLiteral("--baud must be one of %1, not '%2'").arg(rates_text(), text));
    return rate;
}

OptionAssignment parse_assignment(const QString& text) {
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq <= 0)
        throw UsageError(QStringLiteral("'%1' is not FIELD=VALUE").arg(text));
    const QString name = text.left(eq).trimmed();
    const QString value_text = text.mid(eq + 1);
    const NamedOptionField* field = find_option_field(name);
    if (!field)
        throw UsageError(QStringLiteral("unknown option field '%1'").arg(name));
    if (!field->editable)
        throw UsageError(QStringLiteral("option field '%1' can't be written: the chip or the "
                                        "flash size decides it")
                             .arg(name));
    if (value_text.trimmed().isEmpty())
        throw UsageError(QStringLiteral("option field '%1' has no value").arg(name));
    constexpr int MAX_DEBUG_LEVEL = 2;
    const bool is_debug_level =
        field->word == 0 && field->index == static_cast<std::size_t>(Option0Field::debug_level);
    // The level is a number 0..2 of two bits; the byte it becomes is the field's content.
    const BitField level_field{false, 0, 2};
    quint32 value = 0;
    try {
        value =
            parse_option_field(value_text, is_debug_level ? level_field : field->layout(), name);
    } catch (const std::exception& e) {
        throw UsageError(QString::fromStdString(e.what()));
    }
    if (is_debug_level) {
        if (value > MAX_DEBUG_LEVEL)
            throw UsageError(
                QStringLiteral("debug_level is out of range (0x0 to 0x2): %1").arg(value_text));
        value = debug_level_byte(static_cast<int>(value));
    }
    return {name, value};
}

// The command its words select, and how many words it took ("options write" takes two).
Command command_of(const QStringList& words, int* taken) {
    if (words.isEmpty())
        throw UsageError(QStringLiteral("no command given; try %1 --help").arg(TOOL));
    static const struct {
        const char* words;
        Command command;
    } table[] = {{"list-ports", Command::list_ports},
                 {"info", Command::info},
                 {"write", Command::write},
                 {"station", Command::write}, // write --wait
                 {"verify", Command::verify},
                 {"erase", Command::erase},
                 {"records", Command::records},
                 {"serials", Command::serials},
                 {"read", Command::read},
                 {"sn", Command::sn},
                 {"version", Command::version},
                 {"reboot", Command::reboot},
                 {"jump", Command::jump},
                 {"options read", Command::options_read},
                 {"options write", Command::options_write},
                 {"otp read", Command::otp_read},
                 {"otp write", Command::otp_write},
                 {"reg read", Command::reg_read},
                 {"reg write", Command::reg_write}};
    const QString one = words[0];
    const QString two = words.size() >= 2 ? one + QLatin1Char(' ') + words[1] : QString();
    for (const auto& entry : table) {
        const QLatin1String name(entry.words);
        if (name == one || (!two.isEmpty() && name == two)) {
            *taken = name.contains(QLatin1Char(' ')) ? 2 : 1;
            return entry.command;
        }
    }
    for (const char* group : {"options", "otp", "reg"})
        if (one == QLatin1String(group))
            throw UsageError(QStringLiteral("%1 needs 'read' or 'write'").arg(one));
    throw UsageError(QStringLiteral("unknown command '%1'").arg(one));
}

quint32 number_argument(const QString& text, const char* what) {
    const std::optional<quint32> value = parse_number(text);
    if (!value)
        throw UsageError(number_error(text, QLatin1String(what)));
    return *value;
}

quint32 size_argument(const QString& text) {
    const quint32 size = number_argument(text, "a size above 0");
    if (size == 0)
        throw UsageError(QStringLiteral("'%1' is not a size above 0").arg(text));
    return size;
}

// ADDRESS SIZE, the range inside the 32-bit space and not empty.
void range_arguments(const QStringList& words, const QString& command, CommandLine& cl) {
    if (words.size() != 2)
        throw UsageError(QStringLiteral("%1 needs ADDRESS SIZE").arg(command));
    cl.address = number_argument(words[0], "an address");
    const quint32 size = size_argument(words[1]);
    if (quint64{cl.address} + size > 0x100000000ull)
        throw UsageError(
            QStringLiteral("%1 range passes the end of the 32-bit space").arg(command));
    cl.size = size;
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
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--")) {
            words += arguments.mid(i + 1);
            break;
        }
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-") || looks_negative(a)) {
            words << a;
            continue;
        }
        options << a;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
        if (name.contains(QLatin1Char('=')))
            continue;
        for (const QCommandLineOption& o : kelvo_flash_options())
            if (o.names().contains(name) && !o.valueName().isEmpty() && i + 1 < arguments.size())
                options << arguments[++i];
    }
    return QStringList{arguments.value(0)} + options + QStringList{QStringLiteral("--")} + words;
}

// What otp write programs: the bytes of a file, or hex digits typed as they are ("0x" and
// separators ':' '-' '_' and blanks are allowed between bytes).
QByteArray otp_bytes(const QString& text) {
    const QFileInfo info(text);
    if (info.isFile()) {
        QFile file(text);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(text + QStringLiteral(": ") + file.errorString());
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty())
            throw UsageError(QStringLiteral("%1 is empty: nothing to program").arg(text));
        return bytes;
    }
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X")))
        digits = digits.mid(2);
    digits.remove(QRegularExpression(QStringLiteral("[:\\-_\\s]")));
    const bool hex_only =
        !digits.isEmpty() &&
        QRegularExpression(QStringLiteral("^[0-9A-Fa-f]+$")).match(digits).hasMatch();
    if (!hex_only || digits.size() % 2 != 0)
        throw UsageError(
            QStringLiteral("'%1' is neither a file nor an even number of hex digits").arg(text));
    return QByteArray::fromHex(digits.toLatin1());
}

// `help [COMMAND]`, or `[COMMAND] --help`: the command's own help, or the whole tool's. Words
// that name no command are an error after `help`; with --help the whole help answers them.
QString help_for(QStringList words, bool help_option) {
    const bool help_word = words.value(0) == QLatin1String("help");
    if (help_word)
        words.removeFirst();
    if (words.isEmpty())
        return general_help();
    Command command = Command::help;
    try {
        int taken = 0;
        command = command_of(words, &taken);
        if (help_word && words.size() > taken)
            throw UsageError(QStringLiteral("help takes one command, got '%1'")
                                 .arg(words.join(QLatin1Char(' '))));
    } catch (const UsageError&) {
        if (help_option && !help_word)
            return general_help();
        throw;
    }
    if (words.value(0) == QLatin1String("station"))
        return command_help(*find_command_spec(QStringLiteral("station")));
    return command_help(*find_command_spec(command_name(command)));
}

void expect_no_arguments(const QStringList& rest, const QString& command) {
    if (!rest.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no arguments, got '%2'")
                             .arg(command, rest.join(QLatin1Char(' '))));
}

} // namespace

QString command_name(Command command) {
    switch (command) {
    case Command::help:
        return QStringLiteral("help");
    case Command::list_ports:
        return QStringLiteral("list-ports");
    case Command::info:
        return QStringLiteral("info");
    case Command::write:
        return QStringLiteral("write");
    case Command::verify:
        return QStringLiteral("verify");
    case Command::erase:
        return QStringLiteral("erase");
    case Command::options_read:
        return QStringLiteral("options read");
    case Command::options_write:
        return QStringLiteral("options write");
    case Command::read:
        return QStringLiteral("read");
    case Command::otp_read:
        return QStringLiteral("otp read");
    case Command::otp_write:
        return QStringLiteral("otp write");
    case Command::sn:
        return QStringLiteral("sn");
    case Command::version:
        return QStringLiteral("version");
    case Command::reboot:
        return QStringLiteral("reboot");
    case Command::jump:
        return QStringLiteral("jump");
    case Command::reg_read:
        return QStringLiteral("reg read");
    case Command::reg_write:
        return QStringLiteral("reg write");
    case Command::records:
        return QStringLiteral("records");
    case Command::serials:
        return QStringLiteral("serials");
    }
    return {};
}

const QVector<int>& offered_rates() {
    static const QVector<int> rates(bootloader::OFFERED_RATES.begin(),
                                    bootloader::OFFERED_RATES.end());
    return rates;
}

std::optional<quint32> parse_number(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const bool hex = t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"));
    const QString digits = hex ? t.mid(2) : t;
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        const bool digit = c.isDigit() && c.unicode() < 128;
        const bool hex_letter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(hex && hex_letter))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<quint32>(value);
}

QString number_error(const QString& text, const QString& what) {
    const QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    const QString magnitude = negative ? t.mid(1) : t;
    const bool hex =
        magnitude.startsWith(QLatin1String("0x")) || magnitude.startsWith(QLatin1String("0X"));
    const QString digits = hex ? magnitude.mid(2) : magnitude;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression hexadecimal(QStringLiteral("^[0-9A-Fa-f]+$"));
    static const QRegularExpression not_zero(QStringLiteral("[1-9A-Fa-f]"));
    if (!(hex ? hexadecimal : decimal).match(digits).hasMatch())
        return QStringLiteral("'%1' is not %2").arg(text, what);
    if (negative && digits.contains(not_zero))
        return QStringLiteral("'%1' is negative: not %2").arg(text, what);
    if (negative)
        return QStringLiteral("'%1' is not %2").arg(text, what);
    return QStringLiteral("'%1' is wider than 32 bits: not %2").arg(text, what);
}

FirmwareArgument parse_firmware_argument(const QString& text) {
    const int at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {text, std::nullopt};
    const std::optional<quint32> address = parse_number(text.mid(at + 1));
    if (address && at > 0)
        return {text.left(at), address};
    if (QFileInfo(text).isFile())
        return {text, std::nullopt};
    if (at == 0)
        throw UsageError(QStringLiteral("'%1' names no file before '@'").arg(text));
    const QString problem = number_error(text.mid(at + 1), QStringLiteral("an address"));
    if (!problem.endsWith(QLatin1String("is not an address")))
        throw UsageError(QStringLiteral("%1: %2").arg(text, problem));
    throw UsageError(
        QStringLiteral("'%1' after '@' in '%2' is not an address").arg(text.mid(at + 1), text));
}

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
    const QString json = option("json");
    const QString all = option("all");
    const QString output = option("output");
    const QString diff = option("diff");
    const QString yes = option("yes");
    const QString full = option("full");
    const QString page_size = option("page-size");
    const QString wait = option("wait");

    if (!parser.parse(words_after_options(arguments)))
        throw UsageError(parser.errorText());

    CommandLine cl;
    cl.json = parser.isSet(json);
    cl.quiet = parser.isSet(quiet);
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
    cl.ports = parser.values(port);
    for (const QString& p : cl.ports)
        if (p.trimmed().isEmpty())
            throw UsageError(QStringLiteral("--port needs a port name"));
    if (cl.ports.removeDuplicates() > 0)
        throw UsageError(QStringLiteral("a port is named twice"));
    cl.baud = parse_baud(parser.value(baud));
    const QString before_text = parser.value(before);
    if (before_text == QLatin1String("no-reset"))
        cl.before = KelvoLoader::ResetBefore::none;
    else if (before_text != QLatin1String("reset"))
        throw UsageError(
            QStringLiteral("--before must be reset or no-reset, not '%1'").arg(before_text));
    const QString after_text = parser.value(after);
    if (after_text == QLatin1String("reboot"))
        cl.reboot_after = true;
    else if (after_text != QLatin1String("stay"))
        throw UsageError(
            QStringLiteral("--after must be stay or reboot, not '%1'").arg(after_text));

    QStringList words = parser.positionalArguments();
    int taken = 0;
    cl.command = command_of(words, &taken);
    const QString command_word = words.mid(0, taken).join(QLatin1Char(' '));
    words = words.mid(taken);

    if (parser.isSet(all) && cl.command != Command::erase)
        throw UsageError(QStringLiteral("--all belongs to erase"));
    if (parser.isSet(diff) && cl.command != Command::verify)
        throw UsageError(QStringLiteral("--diff belongs to verify"));
    if (parser.isSet(yes) && cl.command != Command::otp_write)
        throw UsageError(QStringLiteral("--yes belongs to otp write"));
    if (parser.isSet(output) && cl.command != Command::read && cl.command != Command::otp_read)
        throw UsageError(QStringLiteral("--output belongs to read and otp read"));
    cl.output = parser.value(output);
    if (parser.isSet(output) && cl.output.trimmed().isEmpty())
        throw UsageError(QStringLiteral("--output needs a file name"));
    cl.diff = parser.isSet(diff);
    cl.wait = parser.isSet(wait) || command_word == QLatin1String("station");
    if (parser.isSet(wait) &&
        (cl.command != Command::write || command_word != QLatin1String("write")))
        throw UsageError(QStringLiteral("--wait belongs to write"));
    for (const QString& o : {full, page_size})
        if (parser.isSet(o) && cl.command != Command::write)
            throw UsageError(QStringLiteral("--%1 belongs to write").arg(o));
    cl.write_settings.full = parser.isSet(full);
    if (parser.isSet(page_size)) {
        const std::optional<quint32> size = parse_number(parser.value(page_size));
        if (!size || !valid_page_size(*size))
            throw UsageError(
                QStringLiteral("--page-size must be a power of two from 512 to 0x40000, not '%1'")
                    .arg(parser.value(page_size)));
        cl.write_settings.page_size = *size;
        cl.write_settings.page_size_stated = true;
    }

    switch (cl.command) {
    case Command::help:
        break;
    case Command::list_ports:
    case Command::records:
    case Command::serials:
    case Command::info:
    case Command::options_read:
    case Command::sn:
    case Command::version:
        expect_no_arguments(words, command_word);
        break;
    case Command::read:
        range_arguments(words, command_word, cl);
        if (cl.output.isEmpty())
            throw UsageError(QStringLiteral("read needs -o FILE"));
        break;
    case Command::otp_read:
        range_arguments(words, command_word, cl);
        break;
    case Command::otp_write:
        if (words.size() != 2)
            throw UsageError(QStringLiteral("otp write needs ADDRESS FILE|HEXBYTES"));
        cl.address = number_argument(words[0], "an address");
        cl.otp_data = otp_bytes(words[1]);
        if (!parser.isSet(yes))
            throw UsageError(QStringLiteral("otp write programs bits that can never be erased; "
                                            "add --yes to go ahead"));
        break;
    case Command::reboot:
        if (words.size() > 1)
            throw UsageError(QStringLiteral("reboot takes at most one MODE"));
        cl.value = words.isEmpty() ? 0 : number_argument(words[0], "a mode");
        if (cl.value > 0xFF)
            throw UsageError(QStringLiteral("reboot mode %1 is wider than 8 bits").arg(words[0]));
        break;
    case Command::jump:
    case Command::reg_read:
        if (words.size() != 1)
            throw UsageError(QStringLiteral("%1 needs ADDRESS").arg(command_word));
        cl.address = number_argument(words[0], "an address");
        break;
    case Command::reg_write:
        if (words.size() != 2)
            throw UsageError(QStringLiteral("reg write needs ADDRESS VALUE"));
        cl.address = number_argument(words[0], "an address");
        cl.value = number_argument(words[1], "a 32-bit value");
        break;
    case Command::write:
    case Command::verify:
        if (words.isEmpty())
            throw UsageError(
                QStringLiteral("%1 needs at least one FILE[@ADDRESS]").arg(command_word));
        for (const QString& w : words)
            cl.files << parse_firmware_argument(w);
        break;
    case Command::erase:
        cl.erase_all = parser.isSet(all);
        if (cl.erase_all) {
            expect_no_arguments(words, QStringLiteral("erase --all"));
            break;
        }
        if (words.size() != 2)
            throw UsageError(QStringLiteral("erase needs --all or ADDRESS SIZE"));
        cl.erase_address = number_argument(words[0], "an address");
        cl.erase_size = size_argument(words[1]);
        if (quint64{cl.erase_address} + cl.erase_size > 0x100000000ull)
            throw UsageError(QStringLiteral("erase range passes the end of the 32-bit space"));
        break;
    case Command::options_write:
        if (words.isEmpty())
            throw UsageError(QStringLiteral("options write needs at least one FIELD=VALUE"));
        for (const QString& w : words) {
            const OptionAssignment a = parse_assignment(w);
            for (const OptionAssignment& earlier : cl.assignments)
                if (earlier.field == a.field)
                    throw UsageError(
                        QStringLiteral("option field '%1' is given twice").arg(a.field));
            cl.assignments << a;
        }
        break;
    }
    const bool needs_ports = cl.command != Command::list_ports && cl.command != Command::records &&
                             cl.command != Command::serials;
    if (needs_ports && cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 needs --port").arg(command_word));
    // One file can hold what one board sent.
    if (!cl.output.isEmpty() && cl.ports.size() > 1)
        throw UsageError(
            QStringLiteral("%1 -o reads one board; give one --port").arg(command_word));
    if (!needs_ports && !cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no --port").arg(command_word));
    cl.line = read_line_options(parser, cl.command);
    return cl;
}
