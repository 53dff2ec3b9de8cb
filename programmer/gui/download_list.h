#pragma once
// The six download rows of the Flash page and the download list built from them.

#include "jobs/FlashImage.h"

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>

constexpr int DOWNLOAD_ROW_COUNT = 6;

// Row 1 always targets the start of flash; its address field can't be edited.
inline QString first_row_address_text() {
    return QStringLiteral("0x08000000");
}

// What one row shows: its check box, its image path and its address text.
struct DownloadRow {
    bool checked = false;
    QString file;
    QString address;
};
using DownloadRows = std::array<DownloadRow, DOWNLOAD_ROW_COUNT>;

// One image to write: the flash address and the path exactly as the row shows it. The download job
// takes the list as it is.
using DownloadEntry = FlashImage;
using DownloadList = FlashImageList;

// Reads a row's address text: hex digits in either case, optional 0x/0X, blanks around ignored.
// Throws InputError naming the text when it is no hexadecimal number, or when the number does not
// fit the chip's 32-bit address space (refused here, before the chip is ever contacted).
quint32 parse_flash_address(const QString& text);

// The download list, in row order: every checked row with a file text and an address text.
// Other rows are skipped silently. An address that can't be read ends the building with its
// InputError; nothing is returned in that case.
DownloadList build_download_list(const DownloadRows& rows);
