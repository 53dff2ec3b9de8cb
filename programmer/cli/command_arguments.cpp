#include "cli/command_arguments.h"

#include "bootloader_protocol.h"
#include "file_error.h"
#include "option_field_names.h"
#include "option_words.h"
#include "plan/flash_plan.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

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
// ADDRESS SIZE, the range inside the 32-bit space and not empty.
void range_arguments(const QStringList& words, const QString& command, RangeToFile& range) {
    if (words.size() != 2)
        throw UsageError(QStringLiteral("%1 needs ADDRESS SIZE").arg(command));
    range.address = number_argument(words[0], "an address");
    const quint32 size = size_argument(words[1]);
    if (quint64{range.address} + size > 0x100000000ull)
        throw UsageError(
            QStringLiteral("%1 range passes the end of the 32-bit space").arg(command));
    range.size = size;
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

void expect_no_arguments(const QStringList& rest, const QString& command) {
    if (!rest.isEmpty())
        throw UsageError(QStringLiteral("%1 takes no arguments, got '%2'")
                             .arg(command, rest.join(QLatin1Char(' '))));
}

FirmwareArgument raw_firmware_argument(const QString& text) {
    FirmwareArgument a = parse_firmware_argument(text);
    if (!a.address)
        throw UsageError(QStringLiteral("--raw needs FILE@ADDRESS, not '%1'").arg(text));
    a.raw = true;
    return a;
}

// FILE[@ADDRESS]... and every --raw FILE@ADDRESS, at least one of them.
QVector<FirmwareArgument> firmware_arguments(const CommandWords& given) {
    const QString raw = QStringLiteral("raw");
    if (given.words.isEmpty() && !given.options.isSet(raw))
        throw UsageError(QStringLiteral("%1 needs at least one FILE[@ADDRESS]").arg(given.command));
    QVector<FirmwareArgument> files;
    for (const QString& w : given.words)
        files << parse_firmware_argument(w);
    for (const QString& r : given.options.values(raw))
        files << raw_firmware_argument(r);
    return files;
}

// Flash has no word past its end: a range that starts in it and runs past the largest flash of
// the family is refused before a port is opened, not after the words up to the end.
void refuse_read_past_flash(const RangeToFile& range) {
    const quint64 flash_end = quint64{bootloader::FLASH_BASE} + bootloader::FLASH_SIZE_LARGE;
    const quint64 end = quint64{range.address} + range.size;
    if (range.address >= bootloader::FLASH_BASE && range.address < flash_end && end > flash_end)
        throw UsageError(QStringLiteral("read range %1 to %2 passes the end of the flash (%3)")
                             .arg(format_address(range.address), format_address(end - 1),
                                  format_address(flash_end - 1)));
}

// -o FILE and --format, as the read commands keep them.
void output_of(const CommandWords& given, RangeToFile& range) {
    range.output = given.output;
    range.output_format = given.output_format;
}

} // namespace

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

CommandArguments parse_no_arguments(const CommandWords& given) {
    expect_no_arguments(given.words, given.command);
    return NoArguments{};
}

CommandArguments parse_write_arguments(const CommandWords& given) {
    return WriteArgs{firmware_arguments(given), given.write_settings};
}

CommandArguments parse_verify_arguments(const CommandWords& given) {
    return VerifyArgs{firmware_arguments(given), given.options.isSet(QStringLiteral("diff"))};
}

CommandArguments parse_read_arguments(const CommandWords& given) {
    ReadArgs read;
    range_arguments(given.words, given.command, read);
    output_of(given, read);
    if (read.output.isEmpty())
        throw UsageError(QStringLiteral("read needs -o FILE"));
    refuse_read_past_flash(read);
    return read;
}

CommandArguments parse_otp_read_arguments(const CommandWords& given) {
    OtpReadArgs read;
    range_arguments(given.words, given.command, read);
    output_of(given, read);
    return read;
}

CommandArguments parse_otp_write_arguments(const CommandWords& given) {
    if (given.words.size() != 2)
        throw UsageError(QStringLiteral("otp write needs ADDRESS FILE|HEXBYTES"));
    OtpWriteArgs otp;
    otp.address = number_argument(given.words[0], "an address");
    otp.data = otp_bytes(given.words[1]);
    if (!given.options.isSet(QStringLiteral("yes")))
        throw UsageError(QStringLiteral("otp write programs bits that can never be erased; "
                                        "add --yes to go ahead"));
    return otp;
}

CommandArguments parse_reboot_arguments(const CommandWords& given) {
    const QStringList& words = given.words;
    if (words.size() > 1)
        throw UsageError(QStringLiteral("reboot takes at most one MODE"));
    RebootArgs reboot;
    reboot.mode = words.isEmpty() ? 0 : number_argument(words[0], "a mode");
    if (reboot.mode > 0xFF)
        throw UsageError(QStringLiteral("reboot mode %1 is wider than 8 bits").arg(words[0]));
    return reboot;
}

namespace {

quint32 address_argument(const CommandWords& given) {
    if (given.words.size() != 1)
        throw UsageError(QStringLiteral("%1 needs ADDRESS").arg(given.command));
    return number_argument(given.words[0], "an address");
}

} // namespace

CommandArguments parse_jump_arguments(const CommandWords& given) {
    return JumpArgs{address_argument(given)};
}

CommandArguments parse_register_read_arguments(const CommandWords& given) {
    return RegisterReadArgs{address_argument(given)};
}

CommandArguments parse_register_write_arguments(const CommandWords& given) {
    if (given.words.size() != 2)
        throw UsageError(QStringLiteral("reg write needs ADDRESS VALUE"));
    RegisterWriteArgs reg;
    reg.address = number_argument(given.words[0], "an address");
    reg.value = number_argument(given.words[1], "a 32-bit value");
    return reg;
}

CommandArguments parse_erase_arguments(const CommandWords& given) {
    const QStringList& words = given.words;
    EraseArgs erase;
    erase.all = given.options.isSet(QStringLiteral("all"));
    if (erase.all) {
        expect_no_arguments(words, QStringLiteral("erase --all"));
        return erase;
    }
    if (words.size() != 2)
        throw UsageError(QStringLiteral("erase needs --all or ADDRESS SIZE"));
    erase.address = number_argument(words[0], "an address");
    erase.size = size_argument(words[1]);
    if (quint64{erase.address} + erase.size > 0x100000000ull)
        throw UsageError(QStringLiteral("erase range passes the end of the 32-bit space"));
    return erase;
}

CommandArguments parse_options_write_arguments(const CommandWords& given) {
    if (given.words.isEmpty())
        throw UsageError(QStringLiteral("options write needs at least one FIELD=VALUE"));
    OptionsWriteArgs options;
    for (const QString& w : given.words) {
        const OptionAssignment a = parse_assignment(w);
        for (const OptionAssignment& earlier : options.assignments)
            if (earlier.field == a.field)
                throw UsageError(QStringLiteral("option field '%1' is given twice").arg(a.field));
        options.assignments << a;
    }
    return options;
}

const QVector<FirmwareArgument>& firmware_files(const CommandArguments& arguments) {
    static const QVector<FirmwareArgument> none;
    if (const auto* write = std::get_if<WriteArgs>(&arguments))
        return write->files;
    if (const auto* verify = std::get_if<VerifyArgs>(&arguments))
        return verify->files;
    return none;
}

QString output_file(const CommandArguments& arguments) {
    if (const auto* read = std::get_if<ReadArgs>(&arguments))
        return read->output;
    if (const auto* read = std::get_if<OtpReadArgs>(&arguments))
        return read->output;
    return QString();
}
