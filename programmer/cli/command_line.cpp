#include "command_line.h"

#include "option_field_names.h"
#include "option_words.h"

#include <QCommandLineParser>
#include <QFileInfo>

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

Command command_of(const QStringList& words) {
    if (words.isEmpty())
        throw UsageError(QStringLiteral("no command given; try %1 --help").arg(TOOL));
    const QString& w = words[0];
    if (w == QLatin1String("list-ports"))
        return Command::list_ports;
    if (w == QLatin1String("info"))
        return Command::info;
    if (w == QLatin1String("write"))
        return Command::write;
    if (w == QLatin1String("verify"))
        return Command::verify;
    if (w == QLatin1String("erase"))
        return Command::erase;
    if (w == QLatin1String("records"))
        return Command::records;
    if (w == QLatin1String("options")) {
        if (words.size() >= 2 && words[1] == QLatin1String("read"))
            return Command::options_read;
        if (words.size() >= 2 && words[1] == QLatin1String("write"))
            return Command::options_write;
        throw UsageError(QStringLiteral("options needs 'read' or 'write'"));
    }
    throw UsageError(QStringLiteral("unknown command '%1'").arg(w));
}

void expect_no_arguments(const QStringList& rest, const QString& command) {
    if (!rest.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no arguments, got '%2'")
                             .arg(command, rest.join(QLatin1Char(' '))));
}

} // namespace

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
    throw UsageError(
        QStringLiteral("'%1' after '@' in '%2' is not an address").arg(text.mid(at + 1), text));
}

CommandLine parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Programs the flash and option bytes of KX3310 "
                                                    "chips through their ROM serial bootloader."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "Serial port of a board; give it several times to flash boards in parallel."),
        QStringLiteral("name"));
    const QCommandLineOption baud(
        QStringLiteral("baud"),
        QStringLiteral("Rate for write, verify and erase: %1 (default 921600).").arg(rates_text()),
        QStringLiteral("rate"), QString::number(bootloader::DEFAULT_BAUD));
    const QCommandLineOption before(
        QStringLiteral("before"),
        QStringLiteral("reset: reset into the bootloader through DTR/RTS (default); no-reset: sync "
                       "without touching the modem lines."),
        QStringLiteral("reset|no-reset"), QStringLiteral("reset"));
    const QCommandLineOption after(
        QStringLiteral("after"),
        QStringLiteral("stay: leave the chip in its bootloader (default); reboot: start the "
                       "application after a successful run."),
        QStringLiteral("stay|reboot"), QStringLiteral("stay"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Trace every frame on standard error."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print only errors."));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("Print one JSON object per line on standard output instead of text."));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("With erase: erase the whole flash."));
    const QCommandLineOption full(
        QStringLiteral("full"),
        QStringLiteral("With write: erase and write every image whole instead of only the pages "
                       "the chip does not already hold."));
    const QCommandLineOption page_size(
        QStringLiteral("page-size"),
        QStringLiteral("With write: the chip's erase unit to assume, a power of two from 512 to "
                       "0x40000 (default 2048)."),
        QStringLiteral("bytes"));
    parser.addOptions({help, port, baud, before, after, trace, quiet, json, all, full, page_size});
    parser.addOptions(line_command_line_options());
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("list-ports | info | write FILE[@ADDRESS]... | verify FILE[@ADDRESS]... | "
                       "erase --all | erase ADDRESS SIZE | options read | options write "
                       "FIELD=VALUE... | records [--sync]"));

    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());

    CommandLine cl;
    cl.json = parser.isSet(json);
    cl.quiet = parser.isSet(quiet);
    cl.trace = parser.isSet(trace);
    if (parser.isSet(help)) {
        cl.command = Command::help;
        cl.help_text = parser.helpText();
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
    cl.command = command_of(words);
    const QString command_word = words.takeFirst();
    if (cl.command == Command::options_read || cl.command == Command::options_write)
        words.removeFirst();

    if (parser.isSet(all) && cl.command != Command::erase)
        throw UsageError(QStringLiteral("--all belongs to erase"));
    for (const QCommandLineOption* o : {&full, &page_size})
        if (parser.isSet(*o) && cl.command != Command::write)
            throw UsageError(QStringLiteral("--%1 belongs to write").arg(o->names().constFirst()));
    cl.write_settings.full = parser.isSet(full);
    if (parser.isSet(page_size)) {
        const std::optional<quint32> size = parse_number(parser.value(page_size));
        if (!size || !valid_page_size(*size))
            throw UsageError(
                QStringLiteral("--page-size must be a power of two from 512 to 0x40000, not '%1'")
                    .arg(parser.value(page_size)));
        cl.write_settings.page_size = *size;
    }

    switch (cl.command) {
    case Command::help:
        break;
    case Command::list_ports:
    case Command::records:
        expect_no_arguments(words, command_word);
        break;
    case Command::info:
    case Command::options_read:
        expect_no_arguments(words, command_word);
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
        {
            const std::optional<quint32> address = parse_number(words[0]);
            const std::optional<quint32> size = parse_number(words[1]);
            if (!address)
                throw UsageError(QStringLiteral("'%1' is not an address").arg(words[0]));
            if (!size || *size == 0)
                throw UsageError(QStringLiteral("'%1' is not a size above 0").arg(words[1]));
            if (quint64{*address} + *size > 0x100000000ull)
                throw UsageError(QStringLiteral("erase range passes the end of the 32-bit space"));
            cl.erase_address = *address;
            cl.erase_size = *size;
        }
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
    const bool needs_ports = cl.command != Command::list_ports && cl.command != Command::records;
    if (needs_ports && cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 needs --port").arg(command_word));
    if (!needs_ports && !cl.ports.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no --port").arg(command_word));
    cl.line = read_line_options(parser, cl.command);
    return cl;
}
