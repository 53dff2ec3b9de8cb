/*
 * Measures the columns over all rows first, then prints the rows.
 */
#include "cli/text_columns.h"

#include <algorithm>

void print_columns(QTextStream& out, const QVector<QStringList>& rows) {
    if (rows.isEmpty())
        return;
    // The first row sets the number of columns. A later row needs at least that many cells, or
    // row[c] runs past its end.
    QVector<int> width(rows[0].size() - 1, 0);
    for (const QStringList& row : rows)
        for (int c = 0; c < width.size(); ++c)
            width[c] = std::max(width[c], static_cast<int>(row[c].size()));
    for (const QStringList& row : rows) {
        QString line;
        for (int c = 0; c < width.size(); ++c)
            line += row[c].leftJustified(width[c] + 2);
        out << line << row.constLast() << '\n';
    }
}
