#include "download_list.h"

#include "hex_text.h"
#include "input_error.h"

#include "firmware/firmware_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <exception>
#include <limits>

quint32 parse_flash_address(const QString& text) {
    const std::optional<quint64> value = parse_hex_text(text);
    if (!value) {
        throw InputError(
            QCoreApplication::translate("MainWindow", "Invalid address: %1").arg(text));
    }
    // 0xFFFFFFFF still passes and 0x100000000 is refused; the cast below would cut the latter down
    // to 0.
    if (*value > std::numeric_limits<quint32>::max()) {
        throw InputError(
            QCoreApplication::translate("MainWindow", "Address beyond 32 bits: %1").arg(text));
    }
    return static_cast<quint32>(*value);
}

namespace {

QString row_text(std::size_t index, const QString& text) {
    return QCoreApplication::translate("MainWindow", "Row %1: %2").arg(index + 1).arg(text);
}

} // namespace

DownloadList build_download_list(const DownloadRows& rows) {
    DownloadList list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DownloadRow& row = rows[i];
        if (!row.checked)
            continue;
        // Row 1's address is the layout's, not the user's: without a file the row is just empty.
        const bool address_typed = i > 0 && !row.address.trimmed().isEmpty();
        const QString file_name = QFileInfo(row.file).fileName();
        if (row.file.isEmpty()) {
            if (address_typed && !row.address_from_file)
                throw InputError(row_text(
                    i,
                    QCoreApplication::translate("MainWindow", "no file for %1").arg(row.address)));
            continue; // neither file nor address: a row the user never filled in
        }
        quint32 address = 0;
        if (!row.address_from_file) {
            if (row.address.trimmed().isEmpty())
                throw InputError(
                    row_text(i, QCoreApplication::translate("MainWindow", "no address for %1")
                                    .arg(file_name.isEmpty() ? row.file : file_name)));
            try {
                address = parse_flash_address(row.address);
            } catch (const InputError& e) {
                throw InputError(row_text(i, e.text()));
            }
        }
        const QString name =
            QCoreApplication::translate("MainWindow", "%1 in row %2").arg(file_name).arg(i + 1);
        list.append(DownloadEntry{address, row.file, name});
    }
    return list;
}

FileAddresses addresses_in_file(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QByteArray content;
    try {
        content = read_firmware_bytes(path);
    } catch (const std::exception&) {
        return {};
    }
    if (detect_firmware_format(content) == FirmwareFormat::raw)
        return {};
    try {
        const FlashPlan plan = parse_firmware(path, content, std::nullopt);
        return {true, plan.first().address}; // runs come in address order
    } catch (const std::exception&) {
        // The format was recognised, so the addresses count as carried even though no start is
        // known.
        return {true, std::nullopt};
    }
}

QString firmware_file_filters() {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("MainWindow", text);
    };
    // Every form a row takes comes first, so the dialog shows them all at once.
    return QStringList{tr("firmware files (*.bin *.hex *.ihex *.ihx *.srec *.s19 *.s28 *.s37 *.mot "
                          "*.elf *.axf *.out)"),
                       tr("binary file(*.bin)"),
                       tr("Intel HEX (*.hex *.ihex *.ihx)"),
                       tr("S-record (*.srec *.s19 *.s28 *.s37 *.mot)"),
                       tr("ELF (*.elf *.axf *.out)"),
                       tr("all files (*)")}
        .join(QStringLiteral(";;"));
}

QString file_dialog_folder(const QString& current_file, const QString& last_folder) {
    if (!current_file.isEmpty()) {
        const QFileInfo file(current_file);
        if (file.absoluteDir().exists())
            return file.absolutePath();
    }
    return last_folder; // empty: the dialog's own default
}
