/*
 * Splits text into trimmed, numbered lines and turns hex digits into bytes for the record readers.
 * LineReader scans the caller's array by reference, so that array must outlive it, and copies out
 * one line per call. decode_hex hands its error back as a string without a position; fail adds the
 * file name and line number and throws.
 */
#include "firmware/text_records.h"

namespace text_records {

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

bool LineReader::next(Line& line) {
    const int size = text_.size();
    if (at_ >= size)
        return false;
    int end = at_;
    while (end < size && text_[end] != '\n' && text_[end] != '\r')
        ++end;
    int first = at_;
    int stop = end;
    while (first < stop && is_blank(text_[first]))
        ++first;
    while (stop > first && is_blank(text_[stop - 1]))
        --stop;
    // Blank lines are returned and counted too, so the number matches what an editor shows.
    line.number = ++number_;
    line.text = text_.mid(first, stop - first);
    at_ = end;
    // CR is tried before LF so that CR LF is one line end. LF CR is two, with an empty line
    // between them.
    if (at_ < size && text_[at_] == '\r')
        ++at_;
    if (at_ < size && text_[at_] == '\n')
        ++at_;
    return true;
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
    if (u >= 0x21 && u < 0x7F)
        return QStringLiteral("'%1'").arg(QLatin1Char(c));
    return QStringLiteral("byte 0x%1").arg(u, 2, 16, QLatin1Char('0'));
}
} // namespace

QString decode_hex(const QByteArray& digits, QByteArray& bytes) {
    // Digits are checked before the count, so "abx" is reported for its x and not for its odd
    // length. bytes is left untouched on either error.
    for (char c : digits) {
        if (hex_value(c) < 0)
            return describe(c) + QStringLiteral(" is not a hex digit");
    }
    if (digits.size() % 2 != 0)
        return QStringLiteral("odd number of hex digits");
    bytes.resize(digits.size() / 2);
    // "1F" gives 1 * 16 + 15 = 31.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return QString();
}

void fail(const QString& name, int line, const QString& what) {
    throw FileError(QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(what));
}

} // namespace text_records
