#pragma once
// The live row a board has on a terminal while an image is written, verified or read: its port,
// the image, a bar, the bytes, the rate and the time left. A row never reaches the terminal's
// last column, or it would wrap and the rows redrawn over it would land one row off; on a narrow
// terminal it sheds its bytes and rate, shortens its bar and the image's name, and at the last
// is cut.

#include <QString>

// The parts of a row, from the one that goes last on a narrow terminal.
struct ProgressRow {
    static constexpr int BAR_WIDTH = 24;     // characters of a bar when the terminal has room
    static constexpr int MIN_BAR_WIDTH = 10; // a narrow terminal's bar
    static constexpr int MIN_TITLE = 8;      // less of an image's name tells nothing

    QString port;
    QString title; // the image's name and address
    int percent = 0;
    QString bytes; // "1024/2048 bytes"
    QString rate;  // "" until known
    QString left;  // "" until known

    // What a row shows: how wide a bar, which of the parts, how much of the image's name.
    struct Shape {
        int bar = BAR_WIDTH; // 0: none
        bool bytes = true;
        bool rate = true;
        QString title;
    };

    QString text(const Shape& shape) const;
    // Everything, with the widest bar.
    QString full_text() const;
    // The most that fits in `room` characters. The shape is chosen for the row at its widest (a
    // rate and a time left of their longest), so the bar keeps its width from one percent to the
    // next instead of jumping as the figures come and go.
    QString fitted(int room) const;
    Shape shape(int room) const;
};

// Whole percent of `total` that `done` is; a total of 0 (nothing to do, or not known) is done.
int progress_percent(qint64 done, qint64 total);

// The row for `done` of `total` bytes of an image, `seconds` after it began. The rate shows once
// a byte went; the time left once the rate has a few percent to go by and bytes remain.
ProgressRow progress_row(const QString& port, const QString& title, qint64 done, qint64 total,
                         double seconds);

// "12.5 KiB/s"
QString rate_text(double bytes_per_second);
// "1:05": minutes and seconds, rounded to the second.
QString duration_text(double seconds);

// Characters a live row may take on a terminal `columns` wide (0: not known, 80 assumed): all but
// the last column.
int live_room(int columns);
// A row of plain text in `room` characters: cut, with "..." where it was cut.
QString fit_status(const QString& text, int room);
// `text` in at most `room` characters: its end kept, its start replaced by "...". A path's end
// names the file.
QString keep_end(const QString& text, int room);
