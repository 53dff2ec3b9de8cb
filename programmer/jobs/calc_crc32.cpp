/*
 * Loads the file whole, then takes the CRC in one call.
 */
#include "jobs/calc_crc32.h"

#include "crc32.h"
#include "file_error.h"

#include <QFile>

uint32_t calc_crc32(const QString& filename) {
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(filename + QStringLiteral(": ") + file.errorString());
    const QByteArray content = file.readAll();
    // readAll() has no way to report an error, so a partial read would otherwise yield a plausible
    // CRC.
    if (file.error() != QFileDevice::NoError)
        throw FileError(filename + QStringLiteral(": ") + file.errorString());
    return crc_of(content.constData(), content.size());
}
