#pragma once
// Reading chip memory back through the bootloader, which has no block read: one CMD_RDREG per
// 32-bit word. The words are read in address order; a range that does not start or end on a word
// boundary is read through the words that cover it and cut to the exact bytes asked for.
// In flash, the chip's CRC is asked first which 2 KiB blocks read erased (plan/crc_search.h);
// those are not read word by word: the CRC of a whole erased block tells every byte of it.
//
// Stop: `keep_going` is read before every word and every CRC question; once false, read_memory
// returns ReadOutcome::stopped with the bytes read so far (whole words, cut to the range).
//
// A word the chip refuses fails the read with CmdException "Read_reg error at 0x08001000", the
// address of the refused word; every other failure of the loader passes through unchanged.

#include "kelvo_loader.h"

#include <QByteArray>
#include <atomic>
#include <functional>

enum class ReadOutcome { completed, stopped };

// Called after every word, and every block found erased, with the bytes of the range read so
// far (0 < done <= size).
using ReadProgress = std::function<void(qint64 done)>;

// Reads `size` bytes from `address` into `out`. The range must lie inside the 32-bit space
// (address + size <= 2^32).
ReadOutcome read_memory(KelvoLoader& loader, quint32 address, quint32 size, QByteArray& out,
                        const std::atomic<bool>& keep_going, const ReadProgress& progress = {});
