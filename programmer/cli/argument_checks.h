#pragma once
// What every part of kelvo-flash's command line checks its words with: the error that says a
// command line can't be run, and the numbers it takes. Below the command line and its option
// groups (line, reset, defaults), so each of them can refuse a word without knowing the others.
//
// Numbers on the command line (ADDRESS, SIZE) are hexadecimal with a 0x prefix or decimal
// without one.

#include <QString>
#include <optional>
#include <stdexcept>

// A command line that can't be run; the text says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// "0x1F" (hex) or "31" (decimal), inside 32 bits; nothing otherwise.
std::optional<quint32> parse_number(const QString& text);
// Why parse_number refuses `text`, as a usage message about `what` ("an address"):
// "'-1' is negative: not an address", "'0x100000000' is wider than 32 bits: not an address", or
// "'zz' is not an address".
QString number_error(const QString& text, const QString& what);
