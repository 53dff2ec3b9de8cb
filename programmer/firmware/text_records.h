#pragma once
// What the Intel HEX and S-record readers share: splitting a file into numbered lines and turning
// a line's hex digits into bytes.

#include "jobs/FileError.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace text_records {

struct Line {
    int number;      // 1-based
    QByteArray text; // without its LF or CR LF
};

// The lines of `text`. A last line without its LF counts; a lone CR inside a line is left in it,
// where the record check finds it.
QVector<Line> split_lines(const QByteArray& text);

// Bytes of the hex digits in `digits` (either case). Returns what is wrong ("'x' is not a hex
// digit", "odd number of hex digits"), or an empty string on success.
QString decode_hex(const QByteArray& digits, QByteArray& bytes);

// Throws FileError "<name>:<line>: <what>".
[[noreturn]] void fail(const QString& name, int line, const QString& what);

} // namespace text_records
