/*
 * Cuts text into numbered lines, decodes hex digits and throws errors that name a line. Nothing
 * here knows a record format; callers strip the record's prefix before decoding.
 */
#include "firmware/text_records.h"

namespace text_records {

// A final LF starts no further line: "a\n" gives one line and "a\n\n" gives two, the second empty.
// Empty text gives none.
QVector<Line> split_lines(const QByteArray& text) {
    QVector<Line> lines;
    int start = 0;
    int number = 1;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        const int next = end < 0 ? text.size() : end + 1;
        if (end < 0)
            end = text.size();
        int stop = end;
        // A CR is dropped only directly before an LF. At the end of a last line without LF it
        // stays and fails as a non-hex byte.
        if (end < text.size() && stop > start && text[stop - 1] == '\r')
            --stop; // CR LF
        lines.push_back({number++, text.mid(start, stop - start)});
        start = next;
    }
    return lines;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString describe(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range starts above the space, so a space is shown as "byte 0x20" rather than as an
    // invisible character in quotes.
    if (u >= 0x21 && u < 0x7F)
        return QStringLiteral("'%1'").arg(QLatin1Char(c));
    return QStringLiteral("byte 0x%1").arg(u, 2, 16, QLatin1Char('0'));
}
} // namespace

QString decode_hex(const QByteArray& digits, QByteArray& bytes) {
    // All digits are checked before the length, so a stray character is reported rather than an
    // odd count. On failure `bytes` is left untouched.
    for (char c : digits) {
        if (hex_value(c) < 0)
            return describe(c) + QStringLiteral(" is not a hex digit");
    }
    if (digits.size() % 2 != 0)
        return QStringLiteral("odd number of hex digits");
    bytes.resize(digits.size() / 2);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return QString();
}

void fail(const QString& name, int line, const QString& what) {
    throw FileError(QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(what));
}

} // namespace text_records
