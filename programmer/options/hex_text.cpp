/*
 * Turns typed text into a 64-bit number by trimming it, dropping one prefix, checking each
 * character left and only then converting; any step that fails gives nullopt.
 */
#include "hex_text.h"

namespace {
bool is_hex_digit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}
} // namespace

std::optional<quint64> parse_hex_text(const QString& text) {
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X")))
        digits.remove(0, 2);
    if (digits.isEmpty())
        return std::nullopt;
    // QString::toULongLong alone would also take a sign or a second prefix.
    for (const QChar c : digits) {
        if (!is_hex_digit(c))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    // Only digits get this far, so what fails here is size: 0x10000000000000000 needs 65 bits.
    if (!ok)
        return std::nullopt;
    return value;
}
