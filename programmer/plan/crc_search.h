#pragma once
// Finding which of a run of adjacent pieces of flash the chip does not already hold, in few
// CMD_VERIFY answers. Talks to no chip itself: it asks through the two questions it is given.
//
// The chip answers only "these bytes have this CRC" or "they don't", and a question costs the
// line time of its frames plus the chip's reading of the whole range. So the search narrows down:
// both halves of the run, then the halves of each half that differs. Where one half of a range
// known to differ matches, the other half differs without being asked. An identical run costs
// two questions over its bytes; one changed piece about two passes over them (SearchSettles::
// every_piece), or one and a third (SearchSettles::what_differs, which asks quarters).
//
// Erased pieces: a piece the chip reads as erased (0xFF) needs writing but no erase. Where the
// image has blank pieces beside pieces with data, a differing range is first asked whether it
// reads erased as a whole (an erased chip under a mostly blank image is settled by that one
// question); so is a range whose halves both differ. Pieces left differing are asked, in runs,
// whether they read erased, unless a question over them already said they don't.
//
// Where differences are dense (a range and both its halves differ, and so do both halves of
// each), narrowing further costs a pass over the bytes per level and saves nothing the erase and
// write of them would not do anyway: the range is taken as differing whole. That writes pieces
// the chip may already hold, which costs time, never data.

#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <functional>

struct SearchPiece {
    quint32 address = 0;
    quint32 size = 0;
    const char* bytes = nullptr; // the image's `size` bytes for it
};

enum class PieceState {
    same,    // the chip holds the piece's bytes
    blank,   // it doesn't, and reads erased there: writing needs no erase
    differs, // it doesn't, or is taken not to; it needs an erase
    unasked, // left for the whole check that follows (SearchSettles::what_differs only)
};

// How much the search settles.
enum class SearchSettles {
    every_piece, // each piece ends same, blank or differs
    // Where a range differs and so does the left half of it, the right half is not asked (unless
    // the range lies in a dense one, where both are, to see density as such): it is left unasked,
    // for the check of the whole image that follows the write to settle (and, if that check fails,
    // for another search). One change then costs about one pass over the bytes fewer, at the price
    // of a second round when both halves have changed.
    what_differs,
};

struct SearchQuestions {
    // Does the chip hold `size` bytes `bytes` at `address`?
    std::function<bool(quint32 address, quint32 size, const char* bytes)> holds;
    // Does the chip read erased over `size` bytes at `address`?
    std::function<bool(quint32 address, quint32 size)> reads_blank;
};

struct SearchResult {
    bool completed = false;     // false: keep_going turned false before a question
    QVector<PieceState> states; // one per piece, when completed
    int questions = 0;          // answers the search took
};

// `pieces` adjacent (each starting where the last ends), in address order. A range's question
// gets the bytes of its first piece: where `holds` reads them, the pieces' bytes must follow one
// another in memory too. `keep_going` is read before every question.
SearchResult find_changed_pieces(const QVector<SearchPiece>& pieces,
                                 const SearchQuestions& questions,
                                 const std::atomic<bool>& keep_going,
                                 SearchSettles settles = SearchSettles::every_piece);

// The most answers find_changed_pieces takes for `count` pieces of which `differing` the chip
// does not hold: at most 2 for none; otherwise every range on the way to a differing piece asks
// about both its halves and once whether it reads erased, and each run of differing pieces once.
int changed_pieces_bound(int count, int differing);
