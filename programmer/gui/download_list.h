#pragma once
// The six download rows of the Flash page and the download list built from them.

#include "jobs/FlashImage.h"

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <optional>

constexpr int DOWNLOAD_ROW_COUNT = 6;

// Row 1 always targets the start of flash; its address field can't be edited.
inline QString first_row_address_text() {
    return QStringLiteral("0x08000000");
}

// What one row shows: its check box, its image path and its address text. `address_from_file`:
// the file carries its own addresses (Intel HEX, S-record, ELF), so the address text only shows
// where it starts and is not used.
struct DownloadRow {
    bool checked = false;
    QString file;
    QString address;
    bool address_from_file = false;
};
using DownloadRows = std::array<DownloadRow, DOWNLOAD_ROW_COUNT>;

// One image to write: the flash address and the path exactly as the row shows it, named after its
// row for messages ("app.hex in row 2"). The download job takes the list as it is.
using DownloadEntry = FlashImage;
using DownloadList = FlashImageList;

// Reads a row's address text: hex digits in either case, optional 0x/0X, blanks around ignored.
// Throws InputError naming the text when it is no hexadecimal number, or when the number does not
// fit the chip's 32-bit address space (refused here, before the chip is ever contacted).
quint32 parse_flash_address(const QString& text);

// The download list, in row order: every checked row with a file text and an address text (or a
// file that carries its own addresses). Other rows are skipped silently. An address that can't be
// read ends the building with its InputError; nothing is returned in that case.
DownloadList build_download_list(const DownloadRows& rows);

// Whether the file at `path` carries its own addresses, and where its bytes start. A file that
// can't be read, or that is a raw binary, carries none. One that carries addresses but can't be
// parsed has no start; the download names its fault when it reads the file.
struct FileAddresses {
    bool carried = false;
    std::optional<quint32> start;
};
FileAddresses addresses_in_file(const QString& path);

// The file filters of the rows' file dialog, raw binaries first.
QString firmware_file_filters();
