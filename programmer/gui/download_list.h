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
// file that carries its own addresses). A checked row that lacks one of the two, or whose address
// can't be read, ends the building with an InputError naming the row ("Row 2: no address for
// app2.bin"); nothing is returned in that case. Unchecked rows, and checked ones left wholly empty,
// are left out.
DownloadList build_download_list(const DownloadRows& rows);

// Whether the file at `path` carries its own addresses, and where its bytes start. A file that
// can't be read, or that is a raw binary, carries none. One that carries addresses but can't be
// parsed has no start; the download names its fault when it reads the file.
struct FileAddresses {
    bool carried = false;
    std::optional<quint32> start;
};
FileAddresses addresses_in_file(const QString& path);

// The file filters of the rows' file dialog: every firmware form at once first, then each form
// (raw binaries, Intel HEX, S-record, ELF), then any file.
QString firmware_file_filters();

// Where a row's file dialog opens: the folder of the row's current file when that folder exists,
// else the folder last chosen from (empty: the dialog's default).
QString file_dialog_folder(const QString& current_file, const QString& last_folder);
