#pragma once
// A count as a report words it: "1 byte", "0 bytes", "5000 bytes", "1 board", "3 boards".

#include <QString>

inline QString counted(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 ").arg(n) + QLatin1String(n == 1 ? one : many);
}

inline QString byte_count(qint64 bytes) {
    return counted(bytes, "byte", "bytes");
}
