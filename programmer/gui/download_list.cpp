#include "download_list.h"

#include "hex_text.h"
#include "input_error.h"

#include <QCoreApplication>
#include <limits>

quint32 parse_flash_address(const QString& text) {
    const std::optional<quint64> value = parse_hex_text(text);
    if (!value) {
        throw InputError(
            QCoreApplication::translate("MainWindow", "Invalid address: %1").arg(text));
    }
    if (*value > std::numeric_limits<quint32>::max()) {
        throw InputError(
            QCoreApplication::translate("MainWindow", "Address beyond 32 bits: %1").arg(text));
    }
    return static_cast<quint32>(*value);
}

DownloadList build_download_list(const DownloadRows& rows) {
    DownloadList list;
    for (const DownloadRow& row : rows) {
        if (!row.checked || row.file.isEmpty() || row.address.isEmpty())
            continue;
        list.append(DownloadEntry{parse_flash_address(row.address), row.file});
    }
    return list;
}
