// The CRC search that finds which pieces of flash the chip does not hold, against a chip that is
// only a byte array: each question is answered by comparing bytes.

#include "plan/crc_search.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <random>

namespace {

constexpr int PIECE = 16;

// A chip's memory and an image over the same pieces, and the questions answered from the bytes.
struct Layout {
    QByteArray chip;
    QByteArray image;
    int asked = 0;

    QVector<SearchPiece> pieces() const {
        QVector<SearchPiece> out;
        for (int at = 0; at < image.size(); at += PIECE)
            out.push_back({static_cast<quint32>(at), PIECE, image.constData() + at});
        return out;
    }
    SearchQuestions questions() {
        SearchQuestions q;
        q.holds = [this](quint32 address, quint32 size, const char* bytes) {
            ++asked;
            return chip.mid(static_cast<int>(address), static_cast<int>(size)) ==
                   QByteArray(bytes, static_cast<int>(size));
        };
        q.reads_blank = [this](quint32 address, quint32 size) {
            ++asked;
            return chip.mid(static_cast<int>(address), static_cast<int>(size)) ==
                   QByteArray(static_cast<int>(size), '\xFF');
        };
        return q;
    }
    int differing() const {
        int n = 0;
        for (int at = 0; at < image.size(); at += PIECE)
            n += chip.mid(at, PIECE) != image.mid(at, PIECE);
        return n;
    }
};

QByteArray random_bytes(int size, std::mt19937& rng) {
    QByteArray out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

SearchResult search(Layout& layout, SearchSettles settles = SearchSettles::every_piece) {
    const std::atomic<bool> keep_going{true};
    const QVector<SearchPiece> pieces = layout.pieces();
    return find_changed_pieces(pieces, layout.questions(), keep_going, settles);
}

// Every state the search gives is one the bytes bear out, and it asks no more than its bound.
void expect_sound(Layout& layout, const SearchResult& r) {
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.questions, layout.asked);
    const int n = layout.image.size() / PIECE;
    ASSERT_EQ(r.states.size(), n);
    for (int i = 0; i < n; ++i) {
        const QByteArray chip = layout.chip.mid(i * PIECE, PIECE);
        const QByteArray image = layout.image.mid(i * PIECE, PIECE);
        EXPECT_TRUE(r.states[i] != PieceState::unasked || r.questions > 0);
        if (r.states[i] == PieceState::same) {
            EXPECT_EQ(chip, image) << "piece " << i;
        }
        if (r.states[i] == PieceState::blank) {
            EXPECT_EQ(chip, QByteArray(PIECE, '\xFF')) << "piece " << i;
            EXPECT_NE(chip, image) << "piece " << i;
        }
    }
    EXPECT_LE(r.questions, changed_pieces_bound(n, layout.differing()));
}

TEST(CrcSearch, RandomChipsAndImagesGetSoundStatesWithinTheBound) {
    std::mt19937 rng(29);
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const int n = 1 + static_cast<int>(rng() % 70);
        Layout layout;
        for (int i = 0; i < n; ++i) {
            const QByteArray image =
                rng() % 4 == 0 ? QByteArray(PIECE, '\xFF') : random_bytes(PIECE, rng);
            layout.image += image;
            switch (rng() % (trial % 3 == 0 ? 3 : 8)) { // some trials dense, most sparse
            case 0:
                layout.chip += QByteArray(PIECE, '\xFF');
                break;
            case 1:
                layout.chip += random_bytes(PIECE, rng);
                break;
            case 2: {
                QByteArray near = image;
                const int at = static_cast<int>(rng() % PIECE);
                near[at] = static_cast<char>(near[at] ^ 0x10);
                layout.chip += near;
                break;
            }
            default:
                layout.chip += image;
            }
        }
        expect_sound(layout, search(layout));
        layout.asked = 0;
        const SearchResult leaving = search(layout, SearchSettles::what_differs);
        expect_sound(layout, leaving);
        // Only a piece whose range had a differing sibling is left unasked, never all of them.
        if (leaving.states.contains(PieceState::unasked)) {
            EXPECT_TRUE(leaving.states.contains(PieceState::differs) ||
                        leaving.states.contains(PieceState::blank));
        }
        if (HasFailure())
            break;
    }
}

TEST(CrcSearch, WhatEachKindOfChangeCosts) {
    std::mt19937 rng(7);
    const QByteArray image = random_bytes(64 * PIECE, rng);
    QByteArray mostly_blank(64 * PIECE, '\xFF');
    mostly_blank.replace(0, 16 * PIECE, image.left(16 * PIECE));
    QByteArray one_changed = image;
    one_changed[40 * PIECE + 3] = static_cast<char>(one_changed[40 * PIECE + 3] ^ 1);
    const struct {
        const char* name;
        QByteArray chip;
        QByteArray image;
        int questions;
    } cases[] = {
        {"identical: both halves", image, image, 2},
        // Both halves; then down the half that differs: one question a level where the left
        // half matches (the right one then differs unasked), two where it doesn't; then whether
        // the piece reads erased. Piece 40 lies right, left, right, left, left, left of centre.
        {"one piece changed", image, one_changed, 2 + (2 + 1 + 2 + 2 + 2) + 1},
        // The first half differs and is mixed: one question whether it reads erased settles it.
        {"mostly blank image on an erased chip", QByteArray(64 * PIECE, '\xFF'), mostly_blank, 3},
        // Both halves differ and the chip does not read erased; below, both halves of each
        // differ too: taken as differing whole.
        {"all new", random_bytes(64 * PIECE, rng), image, 2 + 1 + 4},
        {"a full image on an erased chip", QByteArray(64 * PIECE, '\xFF'), image, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout{c.chip, c.image};
        const SearchResult r = search(layout);
        expect_sound(layout, r);
        EXPECT_EQ(r.questions, c.questions);
    }
}

TEST(CrcSearch, AStopBeforeAQuestionAsksNothingMore) {
    std::mt19937 rng(8);
    Layout layout{random_bytes(8 * PIECE, rng), random_bytes(8 * PIECE, rng)};
    std::atomic<bool> keep_going{true};
    SearchQuestions q = layout.questions();
    const auto holds = q.holds;
    q.holds = [&](quint32 a, quint32 s, const char* b) {
        keep_going.store(false);
        return holds(a, s, b);
    };
    const QVector<SearchPiece> pieces = layout.pieces();
    const SearchResult r = find_changed_pieces(pieces, q, keep_going);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(layout.asked, 1);
}

} // namespace
