#include "plan/plan_runner.h"

#include "plan/changed_pages_writer.h"
#include "plan/chip_check.h"

#include <algorithm>

namespace {

void verify_image(KelvoLoader& loader, const PlannedImage& image, int index) {
    if (!chip_holds(loader, image.address, image.data.constData(), image.data.size()))
        throw VerifyMismatch(CmdException(FailureKind::verify_mismatch, loader_text::VERIFY_REFUSED,
                                          bootloader::CMD_VERIFY),
                             index);
}

// Every image erased and written whole, or (verify_only) checked.
PlanOutcome run_whole_images(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                             const std::atomic<bool>& keep_going, PlanMode mode,
                             quint32 page_size) {
    // The chip erases whole pages. An image that shares a page with an image written before it
    // must not erase that page again, or the earlier image's bytes there are lost after they
    // were verified: its bytes in such a page are still blank from the earlier erase.
    const PageMap pages(plan, page_size);
    QVector<bool> page_erased(pages.pages().size(), false);
    int erases = 0; // erase requests sent so far
    QVector<int> checked_after_erases(plan.size(), 0);
    for (int index = 0; index < plan.size(); ++index) {
        const PlannedImage& image = plan[index];
        if (mode == PlanMode::verify_only) {
            if (!keep_going.load())
                return PlanOutcome::stopped;
            observer.image_started(index);
            verify_image(loader, image, index);
            observer.image_verified(index);
            continue;
        }
        observer.image_started(index);
        const qint64 size = image.data.size();
        QVector<int> fresh_pages;
        for (int page : pages.pages_of(index))
            if (!page_erased[page])
                fresh_pages.push_back(page);
        if (fresh_pages.size() == pages.pages_of(index).size()) {
            loader.erase(image.address, static_cast<uint32_t>(size));
            erases += size > 0 ? 1 : 0; // an erase of nothing erases no unit
        } else {
            for (const FlashRange& range : erase_ranges(pages, fresh_pages)) {
                loader.erase(range.address, range.size);
                ++erases;
            }
        }
        for (int page : pages.pages_of(index))
            page_erased[page] = true;
        observer.image_erased(index);
        WriteTally tally;
        for (qint64 written = 0; written < size;) {
            if (!keep_going.load())
                return PlanOutcome::stopped;
            const qint64 length = std::min<qint64>(bootloader::FLASH_CHUNK_SIZE, size - written);
            loader.flash(image.address + static_cast<uint32_t>(written),
                         image.data.mid(static_cast<int>(written), static_cast<int>(length)));
            written += length;
            tally.written = written;
            observer.tally_changed(index, tally);
            observer.chunk_written(index, written);
        }
        verify_image(loader, image, index);
        checked_after_erases[index] = erases;
        observer.image_outcome(index, WriteOutcome::fully_written);
        observer.image_verified(index);
    }
    // The chip's erase unit may be larger than the page assumed: a later image's erase can then
    // have reached an image already checked. Each such image is checked once more.
    for (int index = 0; index < plan.size() && mode == PlanMode::write; ++index) {
        if (checked_after_erases[index] == erases)
            continue;
        if (!keep_going.load())
            return PlanOutcome::stopped;
        verify_image(loader, plan[index], index);
    }
    return PlanOutcome::completed;
}

} // namespace

quint32 read_flash_size(KelvoLoader& loader) {
    return bootloader::flash_size_for_config(loader.read_reg(bootloader::CHIP_CFG_REGISTER));
}

PlanOutcome run_plan(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                     const std::atomic<bool>& keep_going, PlanMode mode,
                     const WriteSettings& settings) {
    if (mode == PlanMode::write && !settings.full)
        return write_changed_pages(loader, plan, observer, keep_going, settings.page_size);
    return run_whole_images(loader, plan, observer, keep_going, mode, settings.page_size);
}

PlanOutcome run_plan(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                     const std::atomic<bool>& keep_going, PlanMode mode) {
    return run_whole_images(loader, plan, observer, keep_going, mode, DEFAULT_PAGE_SIZE);
}
