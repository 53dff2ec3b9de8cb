#pragma once
// Where flash differs from an image that failed its CRC check: the first differing bytes, for a
// user to tell a wrong file from a worn cell or a protected page.
//
// The chip has no block read, and reading a whole image word by word takes a second per few
// thousand words, so the image is first narrowed by the chip's own CRC over 2 KiB blocks
// (CMD_VERIFY, the search of plan/crc_search.h); only blocks that differ are read back (CMD_RDREG)
// and compared, and not even those the chip's CRC shows erased. Stops at
// `max_count` differences, or when `keep_going` turns false (returning those found so far).

#include "kelvo_loader.h"
#include "plan/flash_plan.h"

#include <QVector>
#include <atomic>

struct ByteDifference {
    quint32 address = 0;
    quint8 chip = 0;  // the byte in flash
    quint8 image = 0; // the byte the image has there
};

constexpr quint32 DIFF_BLOCK_SIZE = 2048; // bytes checked by one CMD_VERIFY while narrowing

QVector<ByteDifference> find_differences(KelvoLoader& loader, const PlannedImage& image,
                                         int max_count, const std::atomic<bool>& keep_going);
