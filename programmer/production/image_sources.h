#pragma once
// The files a run's images came from, as a record names them: the path as given and absolute,
// the SHA-256 of the whole file (the digest a release lists; an ELF's loaded bytes or a HEX
// file's runs match none) and its format.

#include <QString>
#include <QVector>

struct ImageSource {
    QString file;
    QString absolute_file;
    QString file_sha256;
    QString format;
};

// The source of a file read from `path`, whose bytes are `content`, in `format`.
ImageSource image_source(const QString& path, const QByteArray& content, const QString& format);
