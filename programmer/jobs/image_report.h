#pragma once
// The download job's account of each image once it is done with it, for the window's log and
// the trace: what the write did, and how many bytes it sent against the image's size.
//   "app.bin in row 1 at 0x08000000: unchanged, 0 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: partly written, 2048 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: fully written, 4096 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: rewritten after the guard, 6144 / 4096 bytes written"
//     (the guard sends the whole image again, so more than its size can be written)
//   "app.bin in row 1 at 0x08000000: stopped, 1024 / 4096 bytes written, not verified"
//   "app.bin in row 1 at 0x08000000: failed, 1024 / 4096 bytes written"
// and for an image the work did not end with verified, what the chip was shown to hold there:
//   "app.bin in row 1 at 0x08000000: untouched, 0 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: erased, 0 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: the chip's CRC differs, 4096 / 4096 bytes written"
//   "app.bin in row 1 at 0x08000000: content not known, 4096 / 4096 bytes written"
//     (something could have changed it since the chip last showed it: a later erase, say)

#include "plan/flash_ledger.h"
#include "plan/flash_plan.h"
#include "plan/plan_runner.h"

#include <QString>

QString image_done_line(const PlannedImage& image, WriteOutcome outcome, qint64 written);

enum class ImageEnd { stopped, failed };
// For the image a stop or a failure left unfinished.
QString image_unfinished_line(const PlannedImage& image, ImageEnd end, qint64 written);

// For an image the work did not leave verified: its state in the board session's ledger.
QString image_state_line(const PlannedImage& image, HeldState held, qint64 written);
