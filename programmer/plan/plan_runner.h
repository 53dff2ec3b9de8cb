#pragma once
// Carrying out a download plan on a connected loader: the work of the window's download job and of
// the command-line programmer's write and verify, in one place.
//
// write: for each image in order, erase exactly its range, write it in 512-byte chunks
//   (bootloader::FLASH_CHUNK_SIZE) and have the chip check the CRC-32 of the whole image.
// verify_only: for each image, have the chip check the CRC-32 of its range; nothing is erased or
//   written.
//
// The plan is not checked here: callers run check_plan() before connecting and check_fits() with
// read_flash_size() before calling run_plan().
//
// Stop: `keep_going` is read before every chunk that is about to be written (write mode) and before
// every image's check (verify_only); once false, run_plan returns PlanOutcome::stopped without
// sending anything more. A stop during an erase or a verify takes effect only when a further chunk
// is due, so a stop while the last image is verified has no effect. The flag is the one datum
// shared with another thread.
//
// Failures leave by exception: CmdException (or its VerifyMismatch) from the chip, SerialError from
// the port. The port is left open either way; its owner closes it.

#include "kelvo_loader.h"
#include "plan/flash_plan.h"

#include <atomic>

enum class PlanMode { write, verify_only };
enum class PlanOutcome { completed, stopped };

// What run_plan reports as it goes, on the calling thread. `index` is the image's place in the
// plan. Default implementations do nothing.
class PlanObserver {
public:
    virtual ~PlanObserver() = default;
    virtual void image_started(int /*index*/) {}
    virtual void image_erased(int /*index*/) {}
    // After each chunk the chip accepted; `written` counts this image's bytes written so far.
    virtual void chunk_written(int /*index*/, qint64 /*written*/) {}
    virtual void image_verified(int /*index*/) {}
};

// The chip answered a CRC check with a refusal: the bytes in flash are not the image's. The text
// stays the loader's "Verify error"; `index` says which image.
class VerifyMismatch : public CmdException {
public:
    VerifyMismatch(const CmdException& from, int image_index)
        : CmdException(from.what()), index(image_index) {}
    int index;
};

// The size of the connected chip's flash, from the low two bits of its configuration register
// (bootloader::flash_size_for_config). Throws the loader's "Read_reg error" and friends.
quint32 read_flash_size(KelvoLoader& loader);

PlanOutcome run_plan(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                     const std::atomic<bool>& keep_going, PlanMode mode = PlanMode::write);
