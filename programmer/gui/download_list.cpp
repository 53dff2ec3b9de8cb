/*
 * Turns the download rows into a list of flash images and finds out whether a firmware file
 * carries its own addresses. build_download_list drops incomplete rows and parses the address text
 * of those that depend on it. Bad address text throws InputError, while an unreadable file merely
 * counts as carrying no addresses.
 */
#include "download_list.h"

#include "hex_text.h"
#include "input_error.h"

#include "firmware/firmware_file.h"

#include <QCoreApplication>
#include <QFileInfo>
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

DownloadList build_download_list(const DownloadRows& rows) {
    DownloadList list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DownloadRow& row = rows[i];
        if (!row.checked || row.file.isEmpty() || (row.address.isEmpty() && !row.address_from_file))
            continue;
        // When the file supplies the addresses, the text is not parsed, so it can't throw.
        const quint32 address = row.address_from_file ? 0 : parse_flash_address(row.address);
        // Skipped rows still count: with only row 3 checked, i = 2 gives "in row 3".
        const QString name = QCoreApplication::translate("MainWindow", "%1 in row %2")
                                 .arg(QFileInfo(row.file).fileName())
                                 .arg(i + 1);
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
    return QCoreApplication::translate("MainWindow", "binary file(*.bin)") + QStringLiteral(";;") +
           QCoreApplication::translate("MainWindow", "Intel HEX (*.hex *.ihex *.ihx)") +
           QStringLiteral(";;") +
           QCoreApplication::translate("MainWindow", "S-record (*.srec *.s19 *.s28 *.s37 *.mot)") +
           QStringLiteral(";;") +
           QCoreApplication::translate("MainWindow", "ELF (*.elf *.axf *.out)") +
           QStringLiteral(";;") + QCoreApplication::translate("MainWindow", "all files (*)");
}
