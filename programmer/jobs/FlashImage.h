#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

// One image of a download: written byte for byte from `address`.
struct FlashImage {
    quint32 address = 0;
    QString path;
};
// The images of one download, in the order they are written.
using FlashImageList = QVector<FlashImage>;
