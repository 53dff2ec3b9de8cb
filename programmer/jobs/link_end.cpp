/*
 * Finishes the session and turns a non-empty left_at into a trace line.
 */
#include "jobs/link_end.h"

#include "trace/TraceWriter.h"

void close_at_first_rate(BoardSession& session) {
    // Taken before finish(), which can change the link's rate.
    const int rate = session.link_rate();
    const QString left_at = session.finish().left_at;
    if (!left_at.isEmpty())
        trace::line(QByteArrayLiteral("The chip stays at ") + QByteArray::number(rate) +
                    QByteArrayLiteral(" baud: ") + left_at.toUtf8());
}
