#include "plan/crc_search.h"

#include <algorithm>

namespace {

constexpr int SMALL_RANGE = 8; // pieces; a range this small or smaller is split in halves

bool all_blank_bytes(const char* data, quint32 size) {
    return std::all_of(data, data + size, [](char c) { return c == '\xFF'; });
}

class Search {
public:
    Search(const QVector<SearchPiece>& pieces, const SearchQuestions& questions,
           const std::atomic<bool>& keep_going, SearchSettles settles)
        : pieces_(pieces), questions_(questions), keep_going_(keep_going), settles_(settles),
          result_(pieces.size(), PieceState::differs), blank_refuted_(pieces.size(), false),
          has_data_(pieces.size(), false) {
        for (int i = 0; i < pieces.size(); ++i)
            has_data_[i] = !all_blank_bytes(pieces[i].bytes, pieces[i].size);
    }

    SearchResult run() {
        SearchResult out;
        const int n = pieces_.size();
        if (n > 0 && !search_whole(n))
            return out;
        if (!ask_runs_whether_blank())
            return out;
        out.completed = true;
        out.states = result_;
        out.questions = questions_asked_;
        return out;
    }

private:
    // Whether to go on; false once a stop is due.
    bool ask_holds(int lo, int hi, bool& answer) {
        if (!keep_going_.load())
            return false;
        ++questions_asked_;
        const SearchPiece& first = pieces_[lo];
        answer = questions_.holds(first.address, span(lo, hi), first.bytes);
        return true;
    }

    bool ask_blank(int lo, int hi, bool& answer) {
        if (!keep_going_.load())
            return false;
        ++questions_asked_;
        answer = questions_.reads_blank(pieces_[lo].address, span(lo, hi));
        if (!answer)
            std::fill(blank_refuted_.begin() + lo, blank_refuted_.begin() + hi, true);
        return true;
    }

    quint32 span(int lo, int hi) const {
        return pieces_[hi - 1].address + pieces_[hi - 1].size - pieces_[lo].address;
    }

    void mark(int lo, int hi, PieceState state) {
        std::fill(result_.begin() + lo, result_.begin() + hi, state);
    }

    // The chip reads erased over [lo, hi), which differs: the pieces with data need writing,
    // the blank ones it holds.
    void settle_as_blank(int lo, int hi) {
        for (int i = lo; i < hi; ++i)
            result_[i] = has_data_[i] ? PieceState::blank : PieceState::same;
    }

    bool any_data(int lo, int hi) const {
        return std::any_of(has_data_.begin() + lo, has_data_.begin() + hi,
                           [](bool b) { return b; });
    }
    bool mixed(int lo, int hi) const {
        return any_data(lo, hi) && std::any_of(has_data_.begin() + lo, has_data_.begin() + hi,
                                               [](bool b) { return !b; });
    }
    bool worth_asking_blank(int lo, int hi) const {
        return any_data(lo, hi) &&
               std::none_of(blank_refuted_.begin() + lo, blank_refuted_.begin() + hi,
                            [](bool b) { return b; });
    }

    // The whole run, not known to differ: both halves are asked.
    bool search_whole(int n) {
        bool held = false;
        if (n == 1) {
            if (!ask_holds(0, 1, held))
                return false;
            mark(0, 1, held ? PieceState::same : PieceState::differs);
            return true;
        }
        return split(0, n, /*known_to_differ=*/false, /*parent_dense=*/false);
    }

    // [lo, hi) differs, and holds at least two pieces.
    bool explore(int lo, int hi, bool parent_dense) {
        if (mixed(lo, hi) && worth_asking_blank(lo, hi)) {
            bool blank = false;
            if (!ask_blank(lo, hi, blank))
                return false;
            if (blank) {
                settle_as_blank(lo, hi);
                return true;
            }
        }
        return split(lo, hi, /*known_to_differ=*/true, parent_dense);
    }

    bool split(int lo, int hi, bool known_to_differ, bool parent_dense) {
        const int mid = split_point(lo, hi, known_to_differ && !parent_dense);
        bool left = false;
        bool right = false;
        if (!ask_holds(lo, mid, left))
            return false;
        if (known_to_differ && left) {
            right = false; // the range differs and its left half doesn't: the right half does
        } else if (known_to_differ && !parent_dense && settles_ == SearchSettles::what_differs) {
            // Below a dense range both halves are asked, so that dense changes are seen as such.
            mark(mid, hi, PieceState::unasked);
            return descend(lo, mid, /*parent_dense=*/false);
        } else if (!ask_holds(mid, hi, right)) {
            return false;
        }
        if (left)
            mark(lo, mid, PieceState::same);
        if (right)
            mark(mid, hi, PieceState::same);
        if (left && right)
            return true;
        const bool dense = !left && !right;
        if (dense && worth_asking_blank(lo, hi)) {
            bool blank = false;
            if (!ask_blank(lo, hi, blank))
                return false;
            if (blank) {
                settle_as_blank(lo, hi);
                return true;
            }
        }
        if (dense && parent_dense) {
            mark(lo, hi, PieceState::differs);
            return true;
        }
        if (!left && !descend(lo, mid, dense))
            return false;
        return right || descend(mid, hi, dense);
    }

    // Where the right part of a differing range is not asked (inferred when the left part
    // matches, left to the whole check when it doesn't), asking a quarter rather than a half
    // costs two thirds of the bytes on the way to one change, for a few more answers.
    int split_point(int lo, int hi, bool right_unasked) const {
        const int n = hi - lo;
        if (right_unasked && settles_ == SearchSettles::what_differs && n > SMALL_RANGE)
            return lo + n / 4;
        return lo + n / 2;
    }

    bool descend(int lo, int hi, bool parent_dense) {
        if (hi - lo == 1) {
            mark(lo, hi, PieceState::differs);
            return true;
        }
        return explore(lo, hi, parent_dense);
    }

    // Each run of differing pieces no question has shown to hold anything but erased flash.
    bool ask_runs_whether_blank() {
        const int n = pieces_.size();
        for (int lo = 0; lo < n;) {
            // A piece the image leaves blank reads erased exactly when the chip holds it: one
            // that differs does not.
            const auto open = [&](int i) {
                return result_[i] == PieceState::differs && has_data_[i] && !blank_refuted_[i];
            };
            if (!open(lo)) {
                ++lo;
                continue;
            }
            int hi = lo + 1;
            while (hi < n && open(hi))
                ++hi;
            bool blank = false;
            if (!ask_blank(lo, hi, blank))
                return false;
            if (blank)
                settle_as_blank(lo, hi);
            lo = hi;
        }
        return true;
    }

    const QVector<SearchPiece>& pieces_;
    const SearchQuestions& questions_;
    const std::atomic<bool>& keep_going_;
    const SearchSettles settles_;
    QVector<PieceState> result_;
    QVector<bool> blank_refuted_; // a question showed the chip does not read erased there
    QVector<bool> has_data_;      // the image's bytes there are not all 0xFF
    int questions_asked_ = 0;
};

// The deepest a piece lies under the whole, with the larger part of every split taken.
int levels(int count) {
    int depth = 0;
    for (int n = count; n > 1; ++depth)
        n -= n > SMALL_RANGE ? n / 4 : n / 2;
    return depth;
}

} // namespace

SearchResult find_changed_pieces(const QVector<SearchPiece>& pieces,
                                 const SearchQuestions& questions,
                                 const std::atomic<bool>& keep_going, SearchSettles settles) {
    return Search(pieces, questions, keep_going, settles).run();
}

int changed_pieces_bound(int count, int differing) {
    if (count <= 0)
        return 0;
    if (differing <= 0)
        return std::min(count, 2);
    // Ranges known to differ: the whole and, below it, at most every range on the way down to a
    // differing piece. Each asks about its two halves and once whether it reads erased.
    const qint64 ranges = 1 + std::min<qint64>(count - 1, qint64{differing} * levels(count));
    return static_cast<int>(3 * ranges + differing);
}
