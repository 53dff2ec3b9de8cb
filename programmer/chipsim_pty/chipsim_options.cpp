/*
 * Turns the command line into a ChipsimOptions, or throws UsageError at the first thing it can't
 * follow. The parser checks the syntax, then each option that was given is checked and written
 * over the default in the result; the fault rules go through parse_rule, which splits them and
 * reads their command and counts. The flash size is settled before the erase unit, whose upper
 * limit depends on it. The usage text comes from a parser set up by the same add_options, so the
 * help and the accepted options agree.
 */
#include "chipsim_pty/chipsim_options.h"

#include "bootloader_protocol.h"
#include "chipsim/chip_state_file.h"
#include "chipsim_pty/chipsim_option_table.h"

#include <QCommandLineParser>
#include <array>

using namespace bootloader;
using namespace chipsim_option;

namespace {

// Command names as the fault options take them, in code order from CMD_SYNC.
constexpr std::array<const char*, CMD_LAST> COMMAND_NAMES = {
    "sync",   "jump",   "flash",  "erase", "verify", "wrotp", "rdotp",    "wropt0", "rdopt0",
    "wropt1", "rdopt1", "reboot", "sn",    "wrreg",  "rdreg", "baudrate", "version"};

// Being noreturn, it lets parse_command end with it and return nothing.
[[noreturn]] void refuse(const QString& text) {
    throw UsageError(text.toStdString());
}

int parse_count(const QString& text, const QString& what, int minimum) {
    bool ok = false;
    // Base 0 takes the base from the prefix, as do the other numbers read here: "0x10" is 16 and
    // "010" is 8.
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
    // The position in the table is the distance from CMD_FIRST: "erase" is at 3 and gives
    // CMD_FIRST + 3. A name put in the wrong place would shift every name after it to another
    // code.
    for (int i = 0; i < static_cast<int>(COMMAND_NAMES.size()); ++i)
        if (text == QLatin1String(COMMAND_NAMES[static_cast<size_t>(i)]))
            return CMD_FIRST + i;
    bool ok = false;
    // A number need not belong to a named command; any value that fits a byte is accepted, so
    // "0x1F" gives 31.
    const int code = text.toInt(&ok, 0);
    if (ok && code >= 0 && code <= 255)
        return code;
    refuse(QStringLiteral("--%1: unknown command \"%2\"").arg(option, text));
}

// COMMAND[:SKIP[:TIMES]]
FaultRule parse_rule(ResponseFault fault, const QString& text, const QString& option) {
    // Empty parts are kept, so "erase:" and "erase::3" are refused by parse_count: SKIP has to be
    // written out when TIMES is given.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 3)
        refuse(QStringLiteral("--%1: \"%2\" is not COMMAND[:SKIP[:TIMES]]").arg(option, text));
    // fault_on supplies the values that stay in force when SKIP or TIMES is absent.
    // "flash:2:forever" sets skip to 2 and times to FOREVER.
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

void add_options(QCommandLineParser& parser) {
    parser.setApplicationDescription(chipsim_description());
    parser.addOptions(chipsim_options());
}

} // namespace

QString chipsim_usage() {
    QCommandLineParser parser;
    add_options(parser);
    // helpText takes the program's name from the running QCoreApplication, so one has to exist by
    // now.
    return parser.helpText();
}

ChipsimOptions parse_chipsim_options(const QStringList& arguments, bool* help) {
    QCommandLineParser parser;
    add_options(parser);
    // parse skips the first element as the program's name, so one is put in front. Unlike process,
    // it neither prints nor exits, which leaves the reporting to the caller.
    if (!parser.parse(QStringList{QStringLiteral("kelvo-chipsim")} + arguments))
        refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[0]));
    // Parsing goes on after this, so a bad value given along with --help still throws.
    if (help)
        *help = parser.isSet(QStringLiteral("help"));

    ChipsimOptions options;
    options.chip.keep_wire_log = false; // a long session would keep every image it was sent
    options.chip.flash_file = parser.value(flash_option);
    // An absent option also reads as an empty string; isSet tells "--flash=" apart from no --flash
    // at all.
    if (parser.isSet(flash_option) && options.chip.flash_file.isEmpty())
        refuse(QStringLiteral("--flash: the file name is empty"));
    options.chip.serial_number.clear(); // the one kept beside the flash file, or a fresh one
    if (parser.isSet(serial_option)) {
        const QString text = parser.value(serial_option);
        options.chip.serial_number = text.toLatin1();
        // The two encodings agree only for pure ASCII: "é" is one byte in Latin-1 and two in
        // UTF-8. The comparison is needed because toLatin1 turns characters it can't hold into a
        // question mark, which would pass as printable.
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
        // Uses the size chosen above, wherever the two options stood on the command line, or else
        // the default configuration's size.
        const uint flash_size = flash_size_for_config(options.chip.config_register);
        // A power of two shares no bit with its predecessor: 0x800 & 0x7FF is 0, while 0x900 &
        // 0x8FF is 0x800. Zero would pass this test but is below 256.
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
    // Rules are grouped by kind, not by their place on the command line: "--refuse any --silence
    // sync" puts the silence rule first.
    for (const auto& kind : kinds)
        for (const QString& rule : parser.values(kind.option))
            options.faults.push_back(parse_rule(kind.fault, rule, kind.option.names()[0]));
    // Without the option the value stays -1, and main then sets no limit.
    if (parser.isSet(vanish_option))
        options.vanish_after_frames =
            parse_count(parser.value(vanish_option), QStringLiteral("--vanish-after"), 1);
    options.modem_socket_dir = parser.value(modem_option);
    options.exit_with_parent = parser.isSet(parent_option);
    return options;
}
