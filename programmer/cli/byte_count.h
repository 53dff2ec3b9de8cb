#pragma once
// A count of bytes as a report words it: "1 byte", "0 bytes", "5000 bytes".

#include <QString>

inline QString byte_count(qint64 bytes) {
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}
