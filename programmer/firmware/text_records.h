#pragma once
// What the Intel HEX and S-record readers share: walking a file line by line and turning a line's
// hex digits into bytes.

#include "file_error.h"

#include <QByteArray>
#include <QString>

namespace text_records {

struct Line {
    int number = 0;  // 1-based
    QByteArray text; // without its line end and without the spaces and tabs around the record
};

// The lines of a text, one at a time, so that a large file costs one line of memory, not a copy
// of itself. A line ends in LF, CR LF or a lone CR (as old editors save it); a last line without
// an end counts.
class LineReader {
public:
    explicit LineReader(const QByteArray& text) : text_(text) {}
    // The next line into `line`; false at the end of the text.
    bool next(Line& line);

private:
    const QByteArray& text_;
    int at_ = 0;
    int number_ = 0;
};

// Bytes of the hex digits in `digits` (either case). Returns what is wrong ("'x' is not a hex
// digit", "odd number of hex digits"), or an empty string on success.
QString decode_hex(const QByteArray& digits, QByteArray& bytes);

// Throws FileError "<name>:<line>: <what>".
[[noreturn]] void fail(const QString& name, int line, const QString& what);

} // namespace text_records
