#include "firmware/firmware_file.h"

#include "file_error.h"
#include "firmware/elf_image.h"
#include "firmware/image_output.h"
#include "firmware/intel_hex.h"
#include "firmware/srecord.h"
#include "firmware/text_encoding.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <new>

namespace {

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// Where the first record would start: after blank lines and the white space before it.
int first_record_at(const QByteArray& text) {
    int at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || is_line_end(text[at])))
        ++at;
    return at;
}

// The line from `from` on, up to its line end, holds only printable ASCII.
bool line_is_text(const QByteArray& text, int from) {
    for (int i = from; i < text.size() && !is_line_end(text[i]); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c >= 0x7F)
            return false;
    }
    return true;
}

FirmwareFormat text_format_of(const QByteArray& text) {
    const int at = first_record_at(text);
    if (at < text.size() && text[at] == ':' && line_is_text(text, at + 1))
        return FirmwareFormat::intel_hex;
    if (at + 1 < text.size() && text[at] == 'S' && text[at + 1] >= '0' && text[at + 1] <= '9' &&
        line_is_text(text, at + 2))
        return FirmwareFormat::srecord;
    return FirmwareFormat::raw;
}

bool is_elf(const QByteArray& content) {
    return content.startsWith("\x7F"
                              "ELF");
}

// The text format a file's extension names (".hex", ".s19", ...), or raw for any other name.
FirmwareFormat format_named_by(const QString& name) {
    switch (output_format_for(name)) {
    case OutputFormat::intel_hex:
        return FirmwareFormat::intel_hex;
    case OutputFormat::srecord:
        return FirmwareFormat::srecord;
    case OutputFormat::raw:
        break;
    }
    return FirmwareFormat::raw;
}

} // namespace

FirmwareFormat detect_firmware_format(const QByteArray& content) {
    if (is_elf(content))
        return FirmwareFormat::elf;
    return text_format_of(decoded_text(content).value_or(content));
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
    const QByteArray text = decoded_text(content).value_or(content);
    FirmwareFormat format = is_elf(content) ? FirmwareFormat::elf : text_format_of(text);
    // A file named as text that does not read as text is a damaged text file: its reader says
    // where, instead of its characters being flashed.
    if (format != FirmwareFormat::intel_hex && format != FirmwareFormat::srecord &&
        format_named_by(name) != FirmwareFormat::raw)
        format = format_named_by(name);
    if (format == FirmwareFormat::raw) {
        if (is_plain_text(text))
            throw FileError(name + QStringLiteral(": plain text, but neither Intel HEX nor "
                                                  "S-record; a firmware image is never text "
                                                  "(kelvo-flash --raw FILE@ADDRESS writes it "
                                                  "as it is)"));
        if (!address)
            throw FileError(name +
                            QStringLiteral(": a raw binary needs an address (FILE@ADDRESS)"));
        return {PlannedImage{name, *address, content}};
    }
    MemoryRuns runs;
    switch (format) {
    case FirmwareFormat::intel_hex:
        runs = parse_intel_hex(name, text);
        break;
    case FirmwareFormat::srecord:
        runs = parse_srecord(name, text);
        break;
    default:
        runs = parse_elf(name, content);
        break;
    }
    // After the reader, so that a damaged file is reported by what is wrong in it.
    if (address) {
        throw FileError(name + QStringLiteral(": an address is given, but %1 carries its own")
                                   .arg(firmware_format_name(format)));
    }
    if (runs.empty())
        throw FileError(name + QStringLiteral(": no data to write"));
    return runs.runs(name);
}

namespace {

void check_regular(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw FileError(path + QStringLiteral(": Not a regular file"));
}

void check_size(const QString& path, qint64 size) {
    if (size > MAX_FIRMWARE_FILE_SIZE) {
        throw FileError(path +
                        QStringLiteral(": %1 bytes, more than the %2 a firmware file may have")
                            .arg(size)
                            .arg(MAX_FIRMWARE_FILE_SIZE));
    }
}

// Parses the file at `path` through a mapping of it, so that a large file costs what the reader
// touches before it refuses the file, not a copy of all of it. A file that can't be mapped (a
// pseudo-file, an address-space limit) is read instead.
FlashPlan parse_mapped(const QString& path,
                       const std::function<FlashPlan(const QByteArray&)>& parse) {
    check_regular(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    check_size(path, file.size());
    try {
        if (file.size() > 0) {
            if (uchar* mapped = file.map(0, file.size())) {
                const QByteArray view = QByteArray::fromRawData(
                    reinterpret_cast<const char*>(mapped), static_cast<int>(file.size()));
                return parse(view); // what the plan keeps is copied out of the view (see below)
            }
        }
        return parse(read_firmware_bytes(path));
    } catch (const std::bad_alloc&) {
        throw FileError(path + QStringLiteral(": not enough memory to read it"));
    }
}

// parse_firmware over a view of mapped memory: the plan must not share the view's bytes.
FlashPlan parse_detached(const QString& path, const QByteArray& view,
                         std::optional<quint32> address) {
    if (is_elf(view)) // libelf works on a private copy, and segments may share it
        return parse_firmware(path, QByteArray(view.constData(), view.size()), address);
    FlashPlan plan = parse_firmware(path, view, address);
    for (PlannedImage& image : plan)
        image.data = QByteArray(image.data.constData(), image.data.size());
    return plan;
}

} // namespace

QByteArray read_firmware_bytes(const QString& path) {
    check_regular(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    check_size(path, file.size());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    return content;
}

FlashPlan read_firmware(const QString& path, std::optional<quint32> address) {
    return parse_mapped(path, [&path, address](const QByteArray& content) {
        return parse_detached(path, content, address);
    });
}

FlashPlan read_firmware_or_raw_at(const QString& path, quint32 raw_address) {
    return parse_mapped(path, [&path, raw_address](const QByteArray& content) {
        const bool raw = detect_firmware_format(content) == FirmwareFormat::raw;
        return parse_detached(path, content,
                              raw ? std::optional<quint32>(raw_address) : std::nullopt);
    });
}

FlashPlan read_firmware_seen(const QString& path, std::optional<quint32> address, bool raw,
                             const std::function<void(const QByteArray&)>& seen) {
    return parse_mapped(path, [&](const QByteArray& content) {
        seen(content);
        if (raw)
            return FlashPlan{
                PlannedImage{path, *address, QByteArray(content.constData(), content.size())}};
        return parse_detached(path, content, address);
    });
}

FlashPlan read_raw_firmware(const QString& path, quint32 address) {
    return {PlannedImage{path, address, read_firmware_bytes(path)}};
}
