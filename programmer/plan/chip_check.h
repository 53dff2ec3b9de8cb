#pragma once
// Asking the chip whether a range of its flash holds given bytes: CMD_VERIFY with the bytes'
// CRC-32. The bootloader has no read command; this is how the host learns what the flash holds.

#include "crc32.h"
#include "kelvo_loader.h"

#include <QtGlobal>

// Does the chip's CRC of this range match: true when the chip confirms the `size` bytes at
// `address` have the CRC of `data`, false when it refuses ("Verify error"). Any other failure (a
// timeout, a spoilt answer) propagates: it says nothing about the flash. Every check of flash
// content goes through here.
bool chip_holds(KelvoLoader& loader, quint32 address, const char* data, qint64 size);

// Does the chip read erased (0xFF) over `size` bytes at `address`? As chip_holds.
bool chip_reads_blank(KelvoLoader& loader, quint32 address, qint64 size);
