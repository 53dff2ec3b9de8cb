#include "cli/progress_row.h"

#include "cli/counted.h"

#include <algorithm>

namespace {

constexpr int ETA_AFTER_PERCENT = 3; // before that, the rate says too little to forecast by
constexpr int DEFAULT_COLUMNS = 80;  // a terminal that does not say its width
const QString ELLIPSIS = QStringLiteral("...");

} // namespace

QString ProgressRow::text(const Shape& shape) const {
    QString row = port + QStringLiteral(": ");
    if (!shape.title.isEmpty())
        row += shape.title + QLatin1Char(' ');
    if (shape.bar > 0) {
        const int filled = percent * shape.bar / 100;
        row += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
               QString(shape.bar - filled, QLatin1Char('.')) + QStringLiteral("] ");
    }
    row += QStringLiteral("%1%").arg(percent, 3);
    if (shape.bytes)
        row += QLatin1Char(' ') + bytes;
    if (shape.rate && !rate.isEmpty())
        row += QLatin1Char(' ') + rate;
    if (!left.isEmpty())
        row += QLatin1Char(' ') + left + QStringLiteral(" left");
    return row;
}

QString ProgressRow::full_text() const {
    return text(Shape{BAR_WIDTH, true, true, title});
}

QString ProgressRow::fitted(int room) const {
    ProgressRow widest = *this;
    widest.rate = QStringLiteral("9999.9 KiB/s");
    widest.left = QStringLiteral("99:59");
    return text(widest.shape(room)).left(room);
}

ProgressRow::Shape ProgressRow::shape(int room) const {
    const auto fits = [this, room](const Shape& s) { return text(s).size() <= room; };
    Shape s;
    s.title = title;
    if (fits(s))
        return s;
    // Shed the bytes, then the rate, narrowing the bar down to its narrow width.
    s.bytes = false;
    for (const bool with_rate : {true, false}) {
        s.rate = with_rate;
        s.bar = BAR_WIDTH;
        // Narrow only: a row that fits with room to spare keeps the bar at its usual width.
        s.bar = std::clamp(BAR_WIDTH - static_cast<int>(text(s).size() - room), MIN_BAR_WIDTH,
                           BAR_WIDTH);
        if (fits(s))
            return s;
    }
    // Then the image's name gives up its start, down to nothing, and at the last the bar.
    s.bar = MIN_BAR_WIDTH;
    s.title.clear();
    const int bare = static_cast<int>(text(s).size());
    if (bare > room) {
        s.bar = 0;
        return s;
    }
    const int title_room = room - bare - 1;
    if (title_room >= MIN_TITLE)
        s.title = keep_end(title, title_room);
    return s;
}

int progress_percent(qint64 done, qint64 total) {
    return total > 0 ? static_cast<int>(done * 100 / total) : 100;
}

ProgressRow progress_row(const QString& port, const QString& title, qint64 done, qint64 total,
                         double seconds) {
    ProgressRow row;
    row.port = port;
    row.title = title;
    row.percent = progress_percent(done, total);
    row.bytes = QStringLiteral("%1/").arg(done) + byte_count(total);
    if (done > 0 && seconds > 0) {
        const double per_second = static_cast<double>(done) / seconds;
        row.rate = rate_text(per_second);
        if (row.percent >= ETA_AFTER_PERCENT && done < total)
            row.left = duration_text(static_cast<double>(total - done) / per_second);
    }
    return row;
}

QString rate_text(double bytes_per_second) {
    return QStringLiteral("%1 KiB/s").arg(bytes_per_second / 1024, 0, 'f', 1);
}

QString duration_text(double seconds) {
    const qint64 s = static_cast<qint64>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

int live_room(int columns) {
    return std::max(1, (columns > 0 ? columns : DEFAULT_COLUMNS) - 1);
}

QString fit_status(const QString& text, int room) {
    if (text.size() <= room)
        return text;
    return room > ELLIPSIS.size() ? text.left(room - ELLIPSIS.size()) + ELLIPSIS : text.left(room);
}

QString keep_end(const QString& text, int room) {
    if (text.size() <= room)
        return text;
    if (room <= ELLIPSIS.size())
        return text.right(std::max(room, 0));
    return ELLIPSIS + text.right(room - ELLIPSIS.size());
}
