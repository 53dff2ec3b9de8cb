#include "chipsim_pty/chipsim_options.h"

#include "bootloader_protocol.h"
#include "chipsim/chip_state_file.h"

#include <QCommandLineParser>
#include <array>

using namespace bootloader;

namespace {

// Command names as the fault options take them, in code order from CMD_SYNC.
constexpr std::array<const char*, CMD_LAST> COMMAND_NAMES = {
    "sync",   "jump",   "flash",  "erase", "verify", "wrotp", "rdotp",    "wropt0", "rdopt0",
    "wropt1", "rdopt1", "reboot", "sn",    "wrreg",  "rdreg", "baudrate", "version"};

[[noreturn]] void refuse(const QString& text) {
    throw UsageError(text.toStdString());
}

int parse_count(const QString& text, const QString& what, int minimum) {
    bool ok = false;
    const int value = text.toInt(&ok, 0);
    if (!ok || value < minimum)
        refuse(QStringLiteral("%1: \"%2\" is not a whole number of at least %3")
                   .arg(what, text)
                   .arg(minimum));
    return value;
}

int parse_command(const QString& text, const QString& option) {
    if (text == QLatin1String("any"))
        return ANY_COMMAND;
    for (int i = 0; i < static_cast<int>(COMMAND_NAMES.size()); ++i)
        if (text == QLatin1String(COMMAND_NAMES[static_cast<size_t>(i)]))
            return CMD_FIRST + i;
    bool ok = false;
    const int code = text.toInt(&ok, 0);
    if (ok && code >= 0 && code <= 255)
        return code;
    refuse(QStringLiteral("--%1: unknown command \"%2\"").arg(option, text));
}

// COMMAND[:SKIP[:TIMES]]
FaultRule parse_rule(ResponseFault fault, const QString& text, const QString& option) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 3)
        refuse(QStringLiteral("--%1: \"%2\" is not COMMAND[:SKIP[:TIMES]]").arg(option, text));
    FaultRule rule = fault_on(parse_command(parts[0], option), fault);
    if (parts.size() > 1)
        rule.skip =
            parse_count(parts[1], QStringLiteral("--") + option + QStringLiteral(" skip"), 0);
    if (parts.size() > 2)
        rule.times = parts[2] == QLatin1String("forever")
                         ? FOREVER
                         : parse_count(parts[2],
                                       QStringLiteral("--") + option + QStringLiteral(" times"), 1);
    return rule;
}

const QCommandLineOption flash_option(QStringLiteral("flash"),
                                      QStringLiteral("Keep the chip's flash in FILE (created "
                                                     "erased when missing)."),
                                      QStringLiteral("FILE"));
const QCommandLineOption serial_option(
    QStringLiteral("serial"),
    QStringLiteral("The chip's serial number: 1 to 64 printable characters (default: the one kept "
                   "beside the flash file, or a new one for every chip)."),
    QStringLiteral("TEXT"));
const QCommandLineOption size_option(QStringLiteral("flash-size"),
                                     QStringLiteral("Flash size: 0x20000 or 0x40000 (default)."),
                                     QStringLiteral("BYTES"));
const QCommandLineOption unit_option(
    QStringLiteral("erase-unit"),
    QStringLiteral("Erase whole units of BYTES (a power of two from 256 to the flash size; "
                   "default 2048) around any erased range, as a flash with larger sectors does."),
    QStringLiteral("BYTES"));
const QCommandLineOption
    erased_option(QStringLiteral("erased-byte"),
                  QStringLiteral("What an erased byte reads: 0xFF (default) or 0x00."),
                  QStringLiteral("BYTE"));
const QCommandLineOption application_option(
    QStringLiteral("in-application"),
    QStringLiteral("Start in the application: only the reset through DTR and RTS brings up the "
                   "bootloader."));
const QCommandLineOption unpaced_option(
    QStringLiteral("no-pacing"),
    QStringLiteral("Answer at once instead of taking the time the line (at the rate in force) and "
                   "the chip would take."));
const QCommandLineOption silence_option(QStringLiteral("silence"),
                                        QStringLiteral("Lose the matching requests: no answer."),
                                        QStringLiteral("RULE"));
const QCommandLineOption
    bad_crc_option(QStringLiteral("bad-crc"),
                   QStringLiteral("Answer the matching requests with a spoilt CRC."),
                   QStringLiteral("RULE"));
const QCommandLineOption
    refuse_option(QStringLiteral("refuse"),
                  QStringLiteral("Refuse the matching requests with status 1."),
                  QStringLiteral("RULE"));
const QCommandLineOption
    vanish_option(QStringLiteral("vanish-after"),
                  QStringLiteral("The port vanishes once N request frames have been answered."),
                  QStringLiteral("N"));
const QCommandLineOption modem_option(
    QStringLiteral("modem-socket-dir"),
    QStringLiteral("Hear DTR and RTS from the modem-line shim through a socket in DIR."),
    QStringLiteral("DIR"));
const QCommandLineOption parent_option(QStringLiteral("exit-with-parent"),
                                       QStringLiteral("End when the starting process ends."));

void add_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Serves a simulated KX3310 bootloader on a pseudo-terminal and prints its "
                       "device path.\nRULE is COMMAND[:SKIP[:TIMES]]: COMMAND a name (sync, "
                       "flash, erase, verify, rdreg, baudrate, ...), a code or \"any\"; SKIP "
                       "matching requests are answered normally first; TIMES (default 1) or "
                       "\"forever\" are spoilt then."));
    parser.addHelpOption();
    parser.addOptions({flash_option, serial_option, size_option, unit_option, erased_option,
                       application_option, unpaced_option, silence_option, bad_crc_option,
                       refuse_option, vanish_option, modem_option, parent_option});
}

} // namespace

QString chipsim_usage() {
    QCommandLineParser parser;
    add_options(parser);
    return parser.helpText();
}

ChipsimOptions parse_chipsim_options(const QStringList& arguments, bool* help) {
    QCommandLineParser parser;
    add_options(parser);
    if (!parser.parse(QStringList{QStringLiteral("kelvo-chipsim")} + arguments))
        refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]));
    if (help)
        *help = parser.isSet(QStringLiteral("help"));

    ChipsimOptions options;
    options.chip.keep_wire_log = false; // a long session would keep every image it was sent
    options.chip.flash_file = parser.value(flash_option);
    if (parser.isSet(flash_option) && options.chip.flash_file.isEmpty())
        refuse(QStringLiteral("--flash: the file name is empty"));
    options.chip.serial_number.clear(); // the one kept beside the flash file, or a fresh one
    if (parser.isSet(serial_option)) {
        const QString text = parser.value(serial_option);
        options.chip.serial_number = text.toLatin1();
        if (text.toLatin1() != text.toUtf8() || !valid_serial(options.chip.serial_number))
            refuse(QStringLiteral("--serial: \"%1\" is not 1 to %2 printable characters")
                       .arg(text)
                       .arg(MAX_SERIAL_LENGTH));
    }
    if (parser.isSet(size_option)) {
        const QString text = parser.value(size_option);
        bool ok = false;
        const uint size = text.toUInt(&ok, 0);
        if (ok && size == FLASH_SIZE_SMALL)
            options.chip.config_register = 0;
        else if (ok && size == FLASH_SIZE_LARGE)
            options.chip.config_register = 1;
        else
            refuse(QStringLiteral("--flash-size: \"%1\" is neither 0x20000 nor 0x40000").arg(text));
    }
    if (parser.isSet(unit_option)) {
        const QString text = parser.value(unit_option);
        bool ok = false;
        const uint unit = text.toUInt(&ok, 0);
        const uint flash_size = flash_size_for_config(options.chip.config_register);
        if (!ok || unit < 256 || unit > flash_size || (unit & (unit - 1)) != 0)
            refuse(QStringLiteral("--erase-unit: \"%1\" is not a power of two from 256 to %2")
                       .arg(text)
                       .arg(flash_size));
        options.chip.erase_unit = unit;
    }
    if (parser.isSet(erased_option)) {
        const QString text = parser.value(erased_option);
        bool ok = false;
        const uint value = text.toUInt(&ok, 0);
        if (!ok || (value != 0xFF && value != 0x00))
            refuse(QStringLiteral("--erased-byte: \"%1\" is neither 0xFF nor 0x00").arg(text));
        options.chip.erased_value = static_cast<uint8_t>(value);
    }
    options.chip.bootloader_running = !parser.isSet(application_option);
    options.pacing = !parser.isSet(unpaced_option);
    if (!options.pacing)
        options.chip.timing = ChipTiming::instant();
    // Within a kind the rules keep their order: the first rule that is due wins.
    const struct {
        const QCommandLineOption& option;
        ResponseFault fault;
    } kinds[] = {{silence_option, ResponseFault::silence},
                 {bad_crc_option, ResponseFault::bad_crc},
                 {refuse_option, ResponseFault::status}};
    for (const auto& kind : kinds)
        for (const QString& rule : parser.values(kind.option))
            options.faults.push_back(parse_rule(kind.fault, rule, kind.option.names()[0]));
    if (parser.isSet(vanish_option))
        options.vanish_after_frames =
            parse_count(parser.value(vanish_option), QStringLiteral("--vanish-after"), 1);
    options.modem_socket_dir = parser.value(modem_option);
    options.exit_with_parent = parser.isSet(parent_option);
    return options;
}
