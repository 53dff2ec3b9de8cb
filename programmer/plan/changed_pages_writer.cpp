#include "plan/changed_pages_writer.h"

#include "plan/chip_check.h"

#include <algorithm>

namespace {

class ChangedPagesWriter {
public:
    ChangedPagesWriter(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                       const std::atomic<bool>& keep_going, quint32 page_size)
        : loader_(loader), plan_(plan), observer_(observer), keep_going_(keep_going),
          map_(plan, page_size), page_state_(map_.pages().size(), PageState::unknown),
          tally_(plan.size()), checked_after_erases_(plan.size(), NOT_CHECKED) {}

    PlanOutcome run() {
        QVector<int> guard;
        for (int image = 0; image < plan_.size(); ++image) {
            observer_.image_started(image);
            if (!compare_pages_of(image) || !erase_changed_pages_of(image) ||
                !write_erased_pages_of(image))
                return PlanOutcome::stopped;
            if (holds_image(image)) {
                checked_after_erases_[image] = erases_;
                observer_.image_outcome(image, first_outcome(image));
                observer_.image_verified(image);
            } else {
                guard << image;
            }
        }
        // A page assumed smaller than the chip's erase unit lets a later image's erase reach into
        // an image already checked.
        for (int image = 0; image < plan_.size(); ++image) {
            const int checked = checked_after_erases_[image];
            if (checked != NOT_CHECKED && checked < erases_ && !holds_image(image))
                guard << image;
        }
        if (guard.isEmpty())
            return PlanOutcome::completed;
        return rewrite(guard);
    }

private:
    enum class PageState { unknown, same, differs, erased };
    static constexpr int NOT_CHECKED = -1;

    bool stop_requested() const { return !keep_going_.load(); }

    const char* bytes_of(const PageSegment& segment) const {
        return plan_[segment.image].data.constData() + segment.offset;
    }

    bool holds_image(int image) {
        const PlannedImage& p = plan_[image];
        return chip_holds(loader_, p.address, p.data.constData(), p.data.size());
    }

    void add(int image, qint64 WriteTally::*field, qint64 bytes) {
        tally_[image].*field += bytes;
        observer_.tally_changed(image, tally_[image]);
    }

    // Decides every page of `image` that no earlier image has decided: the same when the chip
    // holds every image's bytes in it.
    bool compare_pages_of(int image) {
        for (int position : map_.pages_of(image)) {
            if (page_state_[position] != PageState::unknown)
                continue;
            if (stop_requested())
                return false;
            PageState state = PageState::same;
            for (const PageSegment& segment : map_.pages()[position].segments) {
                add(segment.image, &WriteTally::compared, segment.size);
                if (!chip_holds(loader_, segment.address, bytes_of(segment), segment.size)) {
                    state = PageState::differs; // the page is erased whatever the rest holds
                    break;
                }
            }
            page_state_[position] = state;
        }
        return true;
    }

    bool erase_changed_pages_of(int image) {
        QVector<int> changed;
        for (int position : map_.pages_of(image))
            if (page_state_[position] == PageState::differs)
                changed << position;
        if (changed.isEmpty())
            return true;
        for (const FlashRange& range : erase_ranges(map_, changed)) {
            if (stop_requested())
                return false;
            loader_.erase(range.address, range.size);
            ++erases_;
        }
        for (int position : changed)
            page_state_[position] = PageState::erased;
        observer_.image_erased(image);
        return true;
    }

    // Writes the image's bytes in every erased page it touches (erased for it or for an image
    // before it that shares the page), leaving out blank chunks.
    bool write_erased_pages_of(int image) {
        qint64 done = 0;
        qint64 reported = 0;
        for (int position : map_.pages_of(image)) {
            const PageSegment& segment = map_.segment_of(image, position);
            if (page_state_[position] != PageState::erased) {
                add(image, &WriteTally::skipped, segment.size);
                done += segment.size;
                continue;
            }
            for (const PageSegment& chunk : chunks_of(segment)) {
                if (all_blank(bytes_of(chunk), static_cast<int>(chunk.size))) {
                    add(image, &WriteTally::skipped, chunk.size);
                    done += chunk.size;
                    continue;
                }
                if (stop_requested())
                    return false;
                loader_.flash(chunk.address,
                              QByteArray(bytes_of(chunk), static_cast<int>(chunk.size)));
                add(image, &WriteTally::written, chunk.size);
                done += chunk.size;
                observer_.chunk_written(image, done);
                reported = done;
            }
        }
        if (reported > 0 && reported < done)
            observer_.chunk_written(image, done); // the blank chunks at the end are done too
        return true;
    }

    WriteOutcome first_outcome(int image) const {
        const QVector<int>& pages = map_.pages_of(image);
        const auto erased = [this](int position) {
            return page_state_[position] == PageState::erased;
        };
        if (std::none_of(pages.begin(), pages.end(), erased))
            return WriteOutcome::unchanged;
        return std::all_of(pages.begin(), pages.end(), erased) ? WriteOutcome::fully_written
                                                               : WriteOutcome::partly_written;
    }

    // The guard: erase every image that failed its check, and every image those erases spoil,
    // before writing any of them, so that no erase can reach into an image written after it
    // whatever the chip's erase unit is. Then write them whole, blank chunks included (the chip's
    // erased state may not be 0xFF), and check them once more.
    PlanOutcome rewrite(QVector<int> guard) {
        QVector<bool> in_guard(plan_.size(), false);
        for (int image : guard)
            in_guard[image] = true;
        for (QVector<int> pending = guard; !pending.isEmpty();) {
            for (int image : pending) {
                if (stop_requested())
                    return PlanOutcome::stopped;
                loader_.erase(plan_[image].address,
                              static_cast<uint32_t>(plan_[image].data.size()));
                ++erases_;
            }
            pending.clear();
            for (int image = 0; image < plan_.size(); ++image) {
                if (!in_guard[image] && !holds_image(image)) {
                    in_guard[image] = true;
                    pending << image;
                }
            }
            guard << pending;
        }
        std::sort(guard.begin(), guard.end());
        for (int image : guard) {
            observer_.image_started(image);
            observer_.image_erased(image);
            if (!write_whole(image))
                return PlanOutcome::stopped;
            if (!holds_image(image))
                throw VerifyMismatch(CmdException(FailureKind::verify_mismatch,
                                                  loader_text::VERIFY_REFUSED,
                                                  bootloader::CMD_VERIFY),
                                     image);
            observer_.image_outcome(image, WriteOutcome::rewritten);
            observer_.image_verified(image);
        }
        return PlanOutcome::completed;
    }

    bool write_whole(int image) {
        const PlannedImage& p = plan_[image];
        const qint64 size = p.data.size();
        for (qint64 written = 0; written < size;) {
            if (stop_requested())
                return false;
            const qint64 length = std::min<qint64>(bootloader::FLASH_CHUNK_SIZE, size - written);
            loader_.flash(p.address + static_cast<uint32_t>(written),
                          p.data.mid(static_cast<int>(written), static_cast<int>(length)));
            written += length;
            add(image, &WriteTally::written, length);
            observer_.chunk_written(image, written);
        }
        return true;
    }

    KelvoLoader& loader_;
    const FlashPlan& plan_;
    PlanObserver& observer_;
    const std::atomic<bool>& keep_going_;
    const PageMap map_;
    QVector<PageState> page_state_;
    QVector<WriteTally> tally_;
    // How many erases had been sent when each image last passed its check.
    QVector<int> checked_after_erases_;
    int erases_ = 0;
};

} // namespace

PlanOutcome write_changed_pages(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                                const std::atomic<bool>& keep_going, quint32 page_size) {
    return ChangedPagesWriter(loader, plan, observer, keep_going, page_size).run();
}
