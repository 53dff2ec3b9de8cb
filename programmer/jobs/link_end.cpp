/*
 * Ends a job's use of the link; the port closes outside the try block, so a failed switch back
 * still releases it.
 */
#include "jobs/link_end.h"

#include "trace/TraceWriter.h"

#include <exception>

void close_at_first_rate(KelvoLoader& loader) {
    try {
        loader.return_to_first_rate();
    } catch (const std::exception& e) {
        trace::line(QByteArrayLiteral("The chip stays at ") +
                    QByteArray::number(loader.link_rate()) + QByteArrayLiteral(" baud: ") +
                    QByteArray(e.what()));
    }
    loader.ser().close();
}
