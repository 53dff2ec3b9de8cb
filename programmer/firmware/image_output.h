#pragma once
// Writing memory read back from a chip to a file, in the format the file's name asks for:
//   .hex .ihex .ihx                Intel HEX: 16 data bytes per record, an extended linear address
//                                  record (type 04) before the first record of every 64 KiB block,
//                                  no record crossing one; end of file record 01
//   .srec .s19 .s28 .s37 .mot      S-record: an S0 header, S1, S2 or S3 data records as the highest
//                                  address needs, 16 data bytes each, an S5/S6 count record and
//                                  the matching S9, S8 or S7 end record (start address 0)
//   anything else                  raw binary, byte for byte
// Extensions are compared without regard to case.
//
// The file is written whole or not at all (firmware/output_file.h): a regular file through a
// temporary file beside it, which replaces the target only once everything is written and synced,
// so a failed or interrupted read never leaves a file that looks like a complete one and never
// loses the one that was there; a device or FIFO in place; "-" to standard output. Failures throw
// FileError ("out.bin: No space left on device").

#include <QByteArray>
#include <QString>
#include <optional>

enum class OutputFormat { raw, intel_hex, srecord };

OutputFormat output_format_for(const QString& path);
// "raw binary", "Intel HEX", "S-record": for messages.
QString output_format_name(OutputFormat format);

// The file's content for `data` placed at `address` (address + size <= 2^32).
QByteArray format_memory(OutputFormat format, quint32 address, const QByteArray& data);

// `format` overrides what the name asks for (standard output has no extension).
void save_memory(const QString& path, quint32 address, const QByteArray& data,
                 std::optional<OutputFormat> format = std::nullopt);
