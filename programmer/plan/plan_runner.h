#pragma once
// Carrying out a download plan on a connected loader: the work of the window's download job and of
// the command-line programmer's write and verify, in one place.
//
// write, in full (WriteSettings::full, and the overload without settings): for each image in
//   order, erase exactly its range, write it in 512-byte chunks (bootloader::FLASH_CHUNK_SIZE) and
//   have the chip check the CRC-32 of the whole image. The chip erases whole pages, so an image
//   that shares a page (WriteSettings::page_size) with an earlier image of the plan leaves that
//   page out of its erase, rather than wiping the earlier image's verified bytes. A chip whose
//   erase unit is larger than the page assumed can still spoil an earlier image here, so every
//   image checked before a later erase is checked once more at the end; a mismatch there is a
//   VerifyMismatch for that image (writing changed pages only has the guard for it instead).
// write, changed pages only (the default of WriteSettings): for each image in order, ask the chip
//   for the CRC of the image's bytes in every page it touches (with the other images' bytes in
//   the same page, the first time the page comes up); erase only the pages that differ, adjacent
//   ones in one request; write the images' bytes in those pages, leaving out 512-byte chunks that
//   are all 0xFF; then have the chip check the whole image. Once every image is done, images
//   checked before a later erase are checked again. The guard: any image whose check fails is
//   erased whole (and so is any other image that erase turns out to spoil), then written whole
//   with its blank chunks, and checked again; only that second check failing is a VerifyMismatch.
//   This costs time, never data, when the page size is wrong (a chip with larger sectors), the
//   chip's erased state is not 0xFF, or a CRC collides.
// verify_only: for each image, have the chip check the CRC-32 of its range; nothing is erased or
//   written.
//
// The plan is not checked here: callers run check_plan() before connecting and check_fits() with
// read_flash_size() before calling run_plan().
//
// Stop (between frames; a board session also cuts waits short, session/board_session.h):
// `keep_going` is read before every chunk that is about to be written (write mode) and before
// every image's check (verify_only); once false, run_plan returns PlanOutcome::stopped without
// sending anything more. A stop during an erase or a verify takes effect only when a further chunk
// is due, so a stop while the last image is verified has no effect. Writing changed pages only, it
// is also read before every page's comparison and before every erase. The flag is the one datum
// shared with another thread.
//
// Failures leave by exception: CmdException (or its VerifyMismatch) from the chip, SerialError from
// the port. The port is left open either way; its owner closes it.

#include "kelvo_loader.h"
#include "plan/flash_plan.h"
#include "plan/page_map.h"

#include <atomic>

enum class PlanMode { write, verify_only };
enum class PlanOutcome { completed, stopped };

struct WriteSettings {
    bool full = false;                     // erase and write every image whole, as before
    quint32 page_size = DEFAULT_PAGE_SIZE; // the erase unit assumed for comparing and erasing
    // The user stated page_size as the chip's erase unit: what an erase may reach is then known
    // (plan/flash_ledger.h). Otherwise it is only assumed, and an erase may reach anywhere.
    bool page_size_stated = false;
};

// How an image was written. Partly: some of its pages were erased and written, others already
// held its bytes. Rewritten: the guard found it wrong after a partial write and wrote it whole.
enum class WriteOutcome { unchanged, partly_written, fully_written, rewritten };

// Bytes of one image: checked against the chip's CRC before erasing (compared), left alone
// because the chip already held them or they are blank after an erase (skipped), and sent
// (written). A rewrite after the guard sends the whole image again, so written can pass its size.
struct WriteTally {
    qint64 compared = 0;
    qint64 skipped = 0;
    qint64 written = 0;
};

// What run_plan reports as it goes, on the calling thread. `index` is the image's place in the
// plan. Default implementations do nothing.
class PlanObserver {
public:
    virtual ~PlanObserver() = default;
    virtual void image_started(int /*index*/) {}
    virtual void image_erased(int /*index*/) {}
    // After each chunk the chip accepted; `written` counts this image's bytes done so far: sent,
    // or (changed pages only) left alone because the chip already holds them or they are blank.
    virtual void chunk_written(int /*index*/, qint64 /*written*/) {}
    virtual void image_verified(int /*index*/) {}
    // Whenever an image's tally changes (write mode).
    virtual void tally_changed(int /*index*/, const WriteTally& /*tally*/) {}
    // Right before image_verified in write mode: how the image came to hold its bytes.
    virtual void image_outcome(int /*index*/, WriteOutcome /*outcome*/) {}
};

// The chip answered a CRC check with a refusal: the bytes in flash are not the image's. The text
// stays the loader's "Verify error"; `index` says which image.
class VerifyMismatch : public CmdException {
public:
    VerifyMismatch(const CmdException& from, int image_index)
        : CmdException(from.kind(), from.what(), from.command()), index(image_index) {}
    int index;
};

// The size of the connected chip's flash, from the low two bits of its configuration register
// (bootloader::flash_size_for_config). Throws the loader's "Read_reg error" and friends.
quint32 read_flash_size(KelvoLoader& loader);

// Write mode here writes every image in full.
PlanOutcome run_plan(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                     const std::atomic<bool>& keep_going, PlanMode mode = PlanMode::write);
// `settings.page_size` must pass valid_page_size().
PlanOutcome run_plan(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                     const std::atomic<bool>& keep_going, PlanMode mode,
                     const WriteSettings& settings);
