#pragma once
// Reading the hexadecimal numbers users type into address and option fields.

#include <QString>
#include <QtGlobal>
#include <optional>

// Blanks around the number are ignored; an optional "0x" or "0X" prefix; then one or more hex
// digits in either case. Returns nothing for any other text, including a sign, inner blanks and
// numbers that do not fit in 64 bits.
std::optional<quint64> parse_hex_text(const QString& text);
