/*
 * Recognises a firmware file by its content, not its extension, and turns it into a flash plan.
 * Reading and parsing are separate steps, so a caller can look at the format before deciding which
 * address to pass. An address is required for a raw binary and refused for the formats that carry
 * their own.
 */
#include "firmware/firmware_file.h"

#include "firmware/elf_image.h"
#include "firmware/intel_hex.h"
#include "firmware/srecord.h"
#include "jobs/FileError.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The first line, up to LF (a CR before it dropped), holds only printable ASCII after its
// `prefix` characters.
bool first_line_is_text(const QByteArray& content, int prefix) {
    // With no LF the whole content counts as the first line.
    int end = content.indexOf('\n');
    if (end < 0)
        end = content.size();
    if (end > 0 && content[end - 1] == '\r')
        --end;
    for (int i = prefix; i < end; ++i) {
        const auto c = static_cast<unsigned char>(content[i]);
        if (c < 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

} // namespace

FirmwareFormat detect_firmware_format(const QByteArray& content) {
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7F
    // escape.
    if (content.startsWith("\x7F"
                           "ELF"))
        return FirmwareFormat::elf;
    // The marker alone could also start a raw binary, so the rest of the line must be text: 3A 00
    // is raw. Later lines are left to the parser.
    if (content.startsWith(':') && first_line_is_text(content, 1))
        return FirmwareFormat::intel_hex;
    if (content.size() >= 2 && content[0] == 'S' && content[1] >= '0' && content[1] <= '9' &&
        first_line_is_text(content, 2))
        return FirmwareFormat::srecord;
    return FirmwareFormat::raw;
}

QString firmware_format_name(FirmwareFormat format) {
    switch (format) {
    case FirmwareFormat::raw:
        return QStringLiteral("raw binary");
    case FirmwareFormat::intel_hex:
        return QStringLiteral("Intel HEX");
    case FirmwareFormat::srecord:
        return QStringLiteral("S-record");
    case FirmwareFormat::elf:
        return QStringLiteral("ELF");
    }
    return QString();
}

FlashPlan parse_firmware(const QString& name, const QByteArray& content,
                         std::optional<quint32> address) {
    const FirmwareFormat format = detect_firmware_format(content);
    if (format == FirmwareFormat::raw) {
        if (!address)
            throw FileError(name +
                            QStringLiteral(": a raw binary needs an address (FILE@ADDRESS)"));
        return {PlannedImage{name, *address, content}};
    }
    if (address) {
        throw FileError(name + QStringLiteral(": an address is given, but %1 carries its own")
                                   .arg(firmware_format_name(format)));
    }
    MemoryRuns runs;
    switch (format) {
    case FirmwareFormat::intel_hex:
        runs = parse_intel_hex(name, content);
        break;
    case FirmwareFormat::srecord:
        runs = parse_srecord(name, content);
        break;
    // Only ELF gets here, as raw has already returned above.
    default:
        runs = parse_elf(name, content);
        break;
    }
    if (runs.empty())
        throw FileError(name + QStringLiteral(": no data to write"));
    return runs.runs(name);
}

QByteArray read_firmware_bytes(const QString& path) {
    // A missing path passes this test on purpose, so that open() below fails and supplies the
    // system's reason.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw FileError(path + QStringLiteral(": Not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    // Checked before readAll so that an oversized file isn't loaded into memory; exactly the
    // maximum is accepted.
    if (file.size() > MAX_FIRMWARE_FILE_SIZE) {
        throw FileError(path +
                        QStringLiteral(": %1 bytes, more than the %2 a firmware file may have")
                            .arg(file.size())
                            .arg(MAX_FIRMWARE_FILE_SIZE));
    }
    const QByteArray content = file.readAll();
    // readAll returns whatever it got before a failure, so without this check a truncated image
    // could be taken for the whole file.
    if (file.error() != QFileDevice::NoError)
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    return content;
}

FlashPlan read_firmware(const QString& path, std::optional<quint32> address) {
    return parse_firmware(path, read_firmware_bytes(path), address);
}

// For a file that may be of any format: the address applies to raw content and is dropped
// otherwise, since parse_firmware would refuse it. The file is read once, so both format checks
// see the same bytes even if it changes on disk meanwhile.
FlashPlan read_firmware_or_raw_at(const QString& path, quint32 raw_address) {
    const QByteArray content = read_firmware_bytes(path);
    const bool raw = detect_firmware_format(content) == FirmwareFormat::raw;
    return parse_firmware(path, content, raw ? std::optional<quint32>(raw_address) : std::nullopt);
}
