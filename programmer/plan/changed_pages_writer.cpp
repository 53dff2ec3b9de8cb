#include "plan/changed_pages_writer.h"

#include "plan/chip_check.h"
#include "plan/crc_search.h"

#include <QPair>
#include <QSet>
#include <algorithm>

namespace {

class ChangedPagesWriter {
public:
    ChangedPagesWriter(KelvoLoader& loader, const FlashPlan& plan, PlanObserver& observer,
                       const std::atomic<bool>& keep_going, quint32 page_size)
        : loader_(loader), plan_(plan), observer_(observer), keep_going_(keep_going),
          map_(plan, page_size), page_state_(map_.pages().size(), PageState::unknown),
          segment_state_(map_.pages().size()), segment_written_(map_.pages().size()),
          decided_after_erases_(map_.pages().size(), 0), tally_(plan.size()),
          checked_after_erases_(plan.size(), NOT_CHECKED) {
        for (int position = 0; position < map_.pages().size(); ++position) {
            const int segments = map_.pages()[position].segments.size();
            segment_state_[position].fill(PieceState::same, segments);
            segment_written_[position].fill(false, segments);
        }
    }

    PlanOutcome run() {
        QVector<int> guard;
        for (int image = 0; image < plan_.size(); ++image) {
            observer_.image_started(image);
            if (!compare_pages_of(image) || !erase_changed_pages_of(image) ||
                !write_erased_pages_of(image))
                return PlanOutcome::stopped;
            // Nothing erased or written in it: the comparison's answers cover every byte of the
            // image and are its check, as long as no erase since could have reached it (the
            // check at the end sees to that).
            if (first_outcome(image) == WriteOutcome::unchanged &&
                !map_.pages_of(image).isEmpty()) {
                checked_after_erases_[image] = earliest_decision_of(image);
                observer_.image_outcome(image, WriteOutcome::unchanged);
                observer_.image_verified(image);
                continue;
            }
            bool held = holds_image(image);
            // The check failed where the search left pages unasked: they are asked now, and
            // what differs among them is written before the guard is called on.
            if (!held && has_unasked(image)) {
                if (!settle_unasked_of(image) || !erase_changed_pages_of(image) ||
                    !write_erased_pages_of(image))
                    return PlanOutcome::stopped;
                held = holds_image(image);
            }
            if (held) {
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
    // unknown: not compared yet; same: every image's bytes in it are held; blank: some are not,
    // and the chip reads erased wherever they are not, so they are written without an erase;
    // differs: erased and written; erased: erased since.
    enum class PageState { unknown, same, blank, differs, erased };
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

    int earliest_decision_of(int image) const {
        int earliest = erases_;
        for (int position : map_.pages_of(image))
            earliest = std::min(earliest, decided_after_erases_[position]);
        return earliest;
    }

    SearchQuestions questions() {
        SearchQuestions q;
        q.holds = [this](quint32 address, quint32 size, const char* bytes) {
            return chip_holds(loader_, address, bytes, size);
        };
        q.reads_blank = [this](quint32 address, quint32 size) {
            return chip_reads_blank(loader_, address, size);
        };
        return q;
    }

    // Decides every page of `image` that no earlier image has decided, by the CRC search over the
    // image's bytes in them; the bytes other images have in the same pages are asked one by one.
    bool compare_pages_of(int image) {
        QVector<int> open;
        for (int position : map_.pages_of(image))
            if (page_state_[position] == PageState::unknown)
                open << position;
        if (open.isEmpty())
            return true;
        QVector<SearchPiece> pieces;
        for (int position : open) {
            const PageSegment& segment = map_.segment_of(image, position);
            pieces.push_back({segment.address, segment.size, bytes_of(segment)});
        }
        const SearchResult found =
            find_changed_pieces(pieces, questions(), keep_going_, SearchSettles::what_differs);
        if (!found.completed)
            return false;
        for (int k = 0; k < open.size(); ++k) {
            const int position = open[k];
            const QVector<PageSegment>& segments = map_.pages()[position].segments;
            decided_after_erases_[position] = erases_;
            for (int s = 0; s < segments.size(); ++s) {
                const PageSegment& segment = segments[s];
                add(segment.image, &WriteTally::compared, segment.size);
                if (segment.image == image) {
                    segment_state_[position][s] = found.states[k];
                    continue;
                }
                if (found.states[k] == PieceState::differs) {
                    segment_state_[position][s] = PieceState::differs; // erased whatever it holds
                    continue;
                }
                // Another image's bytes in the page: asked on their own.
                const SearchResult other = find_changed_pieces(
                    {{segment.address, segment.size, bytes_of(segment)}}, questions(), keep_going_);
                if (!other.completed)
                    return false;
                segment_state_[position][s] = other.states[0];
            }
            page_state_[position] = state_of_page(position);
        }
        return true;
    }

    bool has_unasked(int image) const {
        for (int position : map_.pages_of(image))
            if (segment_state_[position][segment_index(image, position)] == PieceState::unasked)
                return true;
        return false;
    }

    int segment_index(int image, int position) const {
        const QVector<PageSegment>& segments = map_.pages()[position].segments;
        for (int s = 0; s < segments.size(); ++s)
            if (segments[s].image == image)
                return s;
        Q_UNREACHABLE();
    }

    // Asks about every run of the image's pages the first search left unasked, settling each.
    bool settle_unasked_of(int image) {
        const QVector<int>& pages = map_.pages_of(image);
        for (int k = 0; k < pages.size();) {
            const auto unasked = [&](int i) {
                return segment_state_[pages[i]][segment_index(image, pages[i])] ==
                       PieceState::unasked;
            };
            if (!unasked(k)) {
                ++k;
                continue;
            }
            int end = k + 1;
            while (end < pages.size() && unasked(end))
                ++end;
            QVector<SearchPiece> pieces;
            for (int i = k; i < end; ++i) {
                const PageSegment& segment = map_.segment_of(image, pages[i]);
                pieces.push_back({segment.address, segment.size, bytes_of(segment)});
            }
            const SearchResult found = find_changed_pieces(pieces, questions(), keep_going_);
            if (!found.completed)
                return false;
            for (int i = k; i < end; ++i) {
                segment_state_[pages[i]][segment_index(image, pages[i])] = found.states[i - k];
                if (page_state_[pages[i]] != PageState::erased)
                    page_state_[pages[i]] = state_of_page(pages[i]);
            }
            k = end;
        }
        return true;
    }

    PageState state_of_page(int position) const {
        const QVector<PieceState>& states = segment_state_[position];
        if (std::any_of(states.begin(), states.end(),
                        [](PieceState s) { return s == PieceState::differs; }))
            return PageState::differs;
        if (std::any_of(states.begin(), states.end(),
                        [](PieceState s) { return s == PieceState::blank; }))
            return PageState::blank;
        return PageState::same;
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

    // Whether the image's bytes in the page are to be written: the page was erased (for it or
    // for an image before it that shares the page), or those bytes read erased on the chip.
    bool to_write(int image, int position) const {
        if (page_state_[position] == PageState::erased)
            return true;
        const QVector<PageSegment>& segments = map_.pages()[position].segments;
        for (int s = 0; s < segments.size(); ++s)
            if (segments[s].image == image)
                return segment_state_[position][s] == PieceState::blank;
        return false;
    }

    // Writes the image's bytes in every page where they are due, leaving out blank chunks. Each
    // segment is written once: a second call (after unasked pages were settled) writes only
    // what has become due, and takes it back out of the bytes counted as left alone.
    bool write_erased_pages_of(int image) {
        const auto done = [this, image] {
            return std::min<qint64>(plan_[image].data.size(),
                                    tally_[image].skipped + tally_[image].written);
        };
        qint64 reported = 0;
        for (int position : map_.pages_of(image)) {
            const int s = segment_index(image, position);
            const PageSegment& segment = map_.segment_of(image, position);
            if (segment_written_[position][s])
                continue;
            const bool counted = segment_skipped_.contains({position, s});
            if (!to_write(image, position)) {
                if (!counted) {
                    add(image, &WriteTally::skipped, segment.size);
                    segment_skipped_.insert({position, s});
                }
                continue;
            }
            segment_written_[position][s] = true;
            if (counted)
                add(image, &WriteTally::skipped, -qint64{segment.size});
            for (const PageSegment& chunk : chunks_of(segment)) {
                if (all_blank(bytes_of(chunk), static_cast<int>(chunk.size))) {
                    add(image, &WriteTally::skipped, chunk.size);
                    continue;
                }
                if (stop_requested())
                    return false;
                loader_.flash(chunk.address,
                              QByteArray(bytes_of(chunk), static_cast<int>(chunk.size)));
                add(image, &WriteTally::written, chunk.size);
                reported = done();
                observer_.chunk_written(image, reported);
            }
        }
        if (reported > 0 && reported < done())
            observer_.chunk_written(image, done()); // the blank chunks at the end are done too
        return true;
    }

    WriteOutcome first_outcome(int image) const {
        const QVector<int>& pages = map_.pages_of(image);
        const auto erased = [this, image](int position) { return to_write(image, position); };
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
    QVector<QVector<PieceState>> segment_state_; // per page, per segment as in map_.pages()
    QVector<QVector<bool>> segment_written_;     // sent (or found blank) after an erase
    QSet<QPair<int, int>> segment_skipped_;      // (page, segment) counted as left alone
    QVector<int> decided_after_erases_;          // erases sent when each page was compared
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
