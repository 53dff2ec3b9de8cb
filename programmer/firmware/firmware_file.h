#pragma once
// Firmware files as toolchains write them, read into download plans.
//
// The kind of a file is recognised by its content:
//   ELF       starts with 0x7F 'E' 'L' 'F' (32-bit little-endian ARM executables only; their
//             loadable segments that have bytes in the file, at their physical addresses);
//   Intel HEX its first record is ':' followed by printable characters (record types 00 to 05);
//   S-record  its first record is 'S', a digit, then printable characters (S0 to S9);
//   raw       anything else: written byte for byte, and the only kind that needs an address.
// Text is taken as editors save it: after a UTF-8 byte-order mark, or in UTF-16 of either byte
// order (firmware/text_encoding.h), with blank lines and white space before the first record,
// and with LF, CR LF or CR line ends. A binary image that happens to start with ':' or "S1" still
// reads as raw, because its first line almost surely holds bytes no text record has; a damaged
// text file is reported with the line that is wrong, not flashed as raw.
//
// Two rules keep text from being flashed as an image. A file whose name says it is text (.hex,
// .ihex, .ihx, .srec, .s19, .s28, .s37, .mot) is read by that format's reader whatever its
// content, so a damaged one is refused with the reader's line. And a file that is plain text
// throughout (printable characters and line ends) is refused as raw: no image is text. Only
// read_raw_firmware, which the command line's --raw asks for, writes such a file as it is.
//
// Text formats and ELF carry their own addresses, so giving one is refused. Their bytes become one
// PlannedImage per contiguous run, in address order: the bytes in a gap are not part of the plan
// and stay in flash as they are. A file whose records or segments overlap each other is refused.
//
// Errors are FileError with the file name as given, and for text formats the line number:
//   "fw.hex:17: checksum mismatch"  "fw.srec:3: S4 is not a record type"
//   "app.bin: a raw binary needs an address (FILE@ADDRESS)"
//   "notes.txt: plain text, but neither Intel HEX nor S-record; ..."
//   "fw.hex: an address is given, but Intel HEX carries its own"
//   "fw.elf: no loadable segment with bytes in the file"
// The address bounds of the plan (32 bits, overlaps between files, the chip's flash) are checked
// separately, by check_plan and check_fits (plan/flash_plan.h).

#include "plan/flash_plan.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

enum class FirmwareFormat { raw, intel_hex, srecord, elf };

FirmwareFormat detect_firmware_format(const QByteArray& content);
// "raw binary", "Intel HEX", "S-record", "ELF": for messages.
QString firmware_format_name(FirmwareFormat format);

// Reads and parses the file at `path`; `address` is the @ADDRESS given with it, if any.
FlashPlan read_firmware(const QString& path, std::optional<quint32> address);

// The file at `path` byte for byte at `address`, whatever its content: the user's explicit choice.
FlashPlan read_raw_firmware(const QString& path, quint32 address);

// read_firmware, or read_raw_firmware when `raw` (then `address` is set), that also hands `seen`
// the file's whole content as it was parsed, once, so that what is derived from it (a digest) is
// of the very bytes the images came from. The content is only valid during the call.
FlashPlan read_firmware_seen(const QString& path, std::optional<quint32> address, bool raw,
                             const std::function<void(const QByteArray&)>& seen);

// As read_firmware, for a front end that keeps an address beside every file (the window's rows):
// a raw binary is placed at `raw_address`, every other kind at the addresses it carries.
FlashPlan read_firmware_or_raw_at(const QString& path, quint32 raw_address);

// The whole content of the file at `path`, with the reader's checks (a regular file, not beyond
// MAX_FIRMWARE_FILE_SIZE). Throws FileError naming the path.
QByteArray read_firmware_bytes(const QString& path);

// The same for content already in memory; `name` stands for the file in names and messages.
FlashPlan parse_firmware(const QString& name, const QByteArray& content,
                         std::optional<quint32> address);

// Largest file read: far beyond any flash of the family, and well inside what memory can hold.
constexpr qint64 MAX_FIRMWARE_FILE_SIZE = qint64{1} << 30;
