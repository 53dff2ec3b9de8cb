/*
 * Describes an image's source file by its path, absolute path, digest and format.
 */
#include "production/image_sources.h"

#include "production/board_record.h"

#include <QFileInfo>

ImageSource image_source(const QString& path, const QByteArray& content, const QString& format) {
    return {path, QFileInfo(path).absoluteFilePath(), sha256_hex(content), format};
}
