/*
 * Turns a command-line word into a 32-bit number and, once that has failed, words the reason. Both
 * functions trim and split off the 0x prefix alike, so the message matches the refusal.
 */
#include "cli/argument_checks.h"

#include <QRegularExpression>

std::optional<quint32> parse_number(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    const bool hex = t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"));
    const QString digits = hex ? t.mid(2) : t;
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        // QChar::isDigit also accepts digits of other scripts, so the ASCII bound is needed. This
        // loop also refuses signs, which toULongLong would take: "+5" gives nothing.
        const bool digit = c.isDigit() && c.unicode() < 128;
        const bool hex_letter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(hex && hex_letter))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    // ok is false past 64 bits; the comparison catches the rest, such as 0x100000000.
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<quint32>(value);
}

QString number_error(const QString& text, const QString& what) {
    const QString t = text.trimmed();
    const bool negative = t.startsWith(QLatin1Char('-'));
    const QString magnitude = negative ? t.mid(1) : t;
    const bool hex =
        magnitude.startsWith(QLatin1String("0x")) || magnitude.startsWith(QLatin1String("0X"));
    const QString digits = hex ? magnitude.mid(2) : magnitude;
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression hexadecimal(QStringLiteral("^[0-9A-Fa-f]+$"));
    static const QRegularExpression not_zero(QStringLiteral("[1-9A-Fa-f]"));
    if (!(hex ? hexadecimal : decimal).match(digits).hasMatch())
        return QStringLiteral("'%1' is not %2").arg(text, what);
    // "-0x10" is called negative, but "-0" has no nonzero digit and falls through to the plain
    // message.
    if (negative && digits.contains(not_zero))
        return QStringLiteral("'%1' is negative: not %2").arg(text, what);
    if (negative)
        return QStringLiteral("'%1' is not %2").arg(text, what);
    // Reached by any well-formed unsigned number, even "5", so call this only after parse_number
    // has refused the text.
    return QStringLiteral("'%1' is wider than 32 bits: not %2").arg(text, what);
}
