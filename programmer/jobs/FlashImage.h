#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>
#include <utility>

// One image file of a download. A raw binary is written byte for byte from `address`; an Intel
// HEX, S-record or ELF file carries its own addresses, and `address` is then not used.
struct FlashImage {
    FlashImage() = default;
    FlashImage(quint32 at, QString file, QString called = QString())
        : address(at), path(std::move(file)), name(std::move(called)) {}

    quint32 address = 0;
    QString path;
    // What plan messages call the file ("app.hex in row 2"); the path when empty. Messages of the
    // file reader always name the path.
    QString name;
};
// The images of one download, in the order they are written.
using FlashImageList = QVector<FlashImage>;
