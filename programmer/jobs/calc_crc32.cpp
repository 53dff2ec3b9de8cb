/*
 * Reads the whole file into memory and makes one zlib pass over it; an empty file gives 0.
 */
#include "jobs/calc_crc32.h"

#include "jobs/FileError.h"

#include <QFile>
#include <zlib.h>

uint32_t calc_crc32(const QString& filename) {
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(filename + QStringLiteral(": ") + file.errorString());
    const QByteArray content = file.readAll();
    // readAll() returns what it got before an error, so error() has to be asked.
    if (file.error() != QFileDevice::NoError)
        throw FileError(filename + QStringLiteral(": ") + file.errorString());
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(content.constData()),
                                       static_cast<uInt>(content.size())));
}
