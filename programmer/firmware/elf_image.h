#pragma once
// ELF reader (through libelf): a 32-bit little-endian ARM (EM_ARM) executable's PT_LOAD segments
// that have bytes in the file (p_filesz > 0), each at its physical address p_paddr, which is where
// a loader puts initialised data before start-up copies it to RAM. The part of a segment beyond
// p_filesz (zero-filled memory) is not written. A 64-bit or big-endian file, one for another
// machine, one whose program header entries are not the standard 32 bytes, a relocatable object, a
// segment whose bytes lie outside the file and segments that overlap each other are refused. Throws
// FileError "<name>: <what is wrong>".

#include "firmware/memory_runs.h"

#include <QByteArray>
#include <QString>

MemoryRuns parse_elf(const QString& name, const QByteArray& content);
