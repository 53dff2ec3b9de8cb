#pragma once
// Motorola S-record reader: S0 (header), S1/S2/S3 (data with 16/24/32-bit addresses), S5/S6
// (count of data records so far), S7/S8/S9 (end, with a 32/24/16-bit start address).
//
// Strict: every line is 'S', a type digit and an even number of hex digits, with the byte count,
// the address width of the type and the checksum right; S4 is refused; a count record must match
// the data records before it; an end record must come and nothing but empty lines may follow it;
// data that overlaps earlier data is refused. The header and the start address are read and
// ignored.
// Throws FileError "<name>:<line>: <what is wrong>".

#include "firmware/memory_runs.h"

#include <QByteArray>
#include <QString>

MemoryRuns parse_srecord(const QString& name, const QByteArray& text);
