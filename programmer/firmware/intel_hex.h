#pragma once
// Intel HEX reader: record types 00 (data), 01 (end of file), 02 (extended segment address),
// 03 (start segment address), 04 (extended linear address), 05 (start linear address).
//
// Strict: every line is ':' and an even number of hex digits (either case), with the byte count,
// the type's fixed length and the checksum right; lines end in LF or CR LF; the end-of-file record
// must come and nothing but empty lines may follow it; a record that would pass 2^32, or wrap
// inside its 64 KiB segment, and data that overlaps earlier data are refused. Start addresses
// (03, 05) are read and ignored: the chip starts from its vector table.
// Throws FileError "<name>:<line>: <what is wrong>".

#include "firmware/memory_runs.h"

#include <QByteArray>
#include <QString>

MemoryRuns parse_intel_hex(const QString& name, const QByteArray& text);
