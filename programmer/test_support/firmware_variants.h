#pragma once
// Firmware files as real editors and tools leave them, made from one clean file: the same Intel
// HEX or S-record text with a byte-order mark, blank lines or white space before it, other line
// ends, in UTF-16; and files that must be refused: a comment line first (no such record exists),
// text that is no record at all, and ELF files for another machine or with odd headers. Tests
// write each through a front end and compare the flash with what an independent converter makes
// of the clean file, or with the flash untouched.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QVector>
#include <ostream>
#include <string>

struct FirmwareVariant {
    std::string name;
    QString file_name; // its extension is part of the case
    QByteArray content;
    bool readable; // decodes as the clean file; otherwise refused
};

inline void PrintTo(const FirmwareVariant& v, std::ostream* os) {
    *os << v.name;
}

namespace firmware_variants {

inline QByteArray utf16(const QByteArray& text, bool big_endian, bool mark) {
    QByteArray out;
    if (mark)
        out += big_endian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (const char c : text) {
        const char unit[2] = {big_endian ? '\0' : c, big_endian ? c : '\0'};
        out.append(unit, 2);
    }
    return out;
}

inline QByteArray with_line_ends(QByteArray text, const char* end) {
    text.replace("\r\n", "\n");
    return text.replace("\n", end);
}

// Every line indented, the first one after blank lines, as a hand edit may leave it.
inline QByteArray indented(const QByteArray& text) {
    QByteArray out("\n  \n");
    for (const QByteArray& line : with_line_ends(text, "\n").split('\n'))
        if (!line.isEmpty())
            out += "  \t" + line + "  \n";
    return out;
}

// `clean` is an Intel HEX or S-record file; `ext` the extension it goes by (".hex", ".srec").
inline QVector<FirmwareVariant> text_variants(const char* kind, const QByteArray& clean,
                                              const QString& ext) {
    const QString base = QString::fromLatin1(kind);
    const auto named = [&](const char* what) {
        return base + QLatin1Char('_') + QLatin1String(what);
    };
    return {
        {std::string(kind) + "_clean", named("clean") + ext, clean, true},
        {std::string(kind) + "_utf8_mark", named("bom") + ext, "\xEF\xBB\xBF" + clean, true},
        {std::string(kind) + "_blank_lines_first", named("blank") + ext, "\n\r\n\n" + clean, true},
        {std::string(kind) + "_indented", named("indented") + ext, indented(clean), true},
        {std::string(kind) + "_crlf", named("crlf") + ext, with_line_ends(clean, "\r\n"), true},
        {std::string(kind) + "_cr_only", named("cr") + ext, with_line_ends(clean, "\r"), true},
        {std::string(kind) + "_utf16le_marked", named("utf16le") + ext, utf16(clean, false, true),
         true},
        {std::string(kind) + "_utf16be_marked", named("utf16be") + ext, utf16(clean, true, true),
         true},
        {std::string(kind) + "_utf16le_unmarked", named("utf16le_bare") + ext,
         utf16(clean, false, false), true},
        {std::string(kind) + "_utf8_mark_as_bin", named("bom") + QStringLiteral(".bin"),
         "\xEF\xBB\xBF" + clean, true},
        {std::string(kind) + "_comment_line_first", named("comment") + ext,
         "; built 2027-01-03\n" + clean, false},
        {std::string(kind) + "_comment_line_first_as_bin",
         named("comment") + QStringLiteral(".bin"), "; built 2027-01-03\n" + clean, false},
        {std::string(kind) + "_utf16_comment_first", named("comment16") + QStringLiteral(".bin"),
         utf16("# notes\n" + clean, false, true), false},
        {std::string(kind) + "_binary_named_as_text", named("binary") + ext,
         QByteArray("\x00\x80\x00\x20\x09\x01\x00\x08\xFF\xFF", 10), false},
    };
}

inline QByteArray patched(QByteArray elf, int offset, QByteArray bytes) {
    elf.replace(offset, bytes.size(), bytes);
    return elf;
}

// `elf` is a 32-bit little-endian ARM executable.
inline QVector<FirmwareVariant> elf_variants(const QByteArray& elf) {
    constexpr int EI_DATA_AT = 5, E_MACHINE_AT = 18, E_PHENTSIZE_AT = 42;
    const auto le16 = [](quint16 v) {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        return QByteArray(b, 2);
    };
    return {
        {"elf_clean", QStringLiteral("clean.elf"), elf, true},
        {"elf_for_x86", QStringLiteral("x86.elf"), patched(elf, E_MACHINE_AT, le16(3)), false},
        {"elf_for_no_machine", QStringLiteral("none.elf"), patched(elf, E_MACHINE_AT, le16(0)),
         false},
        {"elf_big_endian", QStringLiteral("big.elf"), patched(elf, EI_DATA_AT, "\x02"), false},
        {"elf_phentsize_40", QStringLiteral("phent.elf"), patched(elf, E_PHENTSIZE_AT, le16(40)),
         false},
    };
}

} // namespace firmware_variants
