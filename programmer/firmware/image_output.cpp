#include "firmware/image_output.h"

#include "firmware/output_file.h"

#include <QFileInfo>
#include <algorithm>

namespace {

constexpr int BYTES_PER_RECORD = 16;

// Only the part after the last dot counts: "app.v2.HEX" gives "hex", and a name without a dot
// gives an empty string, which ends up as raw.
QString extension_of(const QString& path) {
    return QFileInfo(path).suffix().toLower();
}

void append_hex_byte(QByteArray& line, quint8 byte) {
    static const char DIGITS[] = "0123456789ABCDEF";
    line.append(DIGITS[byte >> 4]);
    line.append(DIGITS[byte & 0xF]);
}

// ":LLAAAATT<data>CC", the checksum making the record's bytes sum to 0.
QByteArray hex_record(quint8 type, quint16 offset, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(static_cast<char>(data.size()));
    bytes.append(static_cast<char>(offset >> 8));
    bytes.append(static_cast<char>(offset & 0xFF));
    bytes.append(static_cast<char>(type));
    bytes.append(data);
    quint8 sum = 0;
    for (const char b : bytes)
        sum = static_cast<quint8>(sum + static_cast<quint8>(b));
    // The cast brings 0x100 back to 0 when the sum is 0. The end of file record has bytes 00 00 00
    // 01, sum 1, so its checksum is FF and the line reads ":00000001FF".
    bytes.append(static_cast<char>(static_cast<quint8>(0x100 - sum)));
    QByteArray line(1, ':');
    for (const char b : bytes)
        append_hex_byte(line, static_cast<quint8>(b));
    return line + '\n';
}

// Needs address + size <= 2^32, since a 04 record holds just the upper 16 bits of an address.
// Empty data gives the end of file record alone.
QByteArray intel_hex(quint32 address, const QByteArray& data) {
    QByteArray out;
    quint64 at = address;
    const quint64 end = quint64{address} + data.size();
    quint64 block = ~0ull; // the 64 KiB block the last 04 record named
    while (at < end) {
        // The start value of `block` can't equal a 16-bit block number, so a 04 record comes first
        // even for block 0.
        if (at >> 16 != block) {
            block = at >> 16;
            QByteArray upper;
            upper.append(static_cast<char>(block >> 8));
            upper.append(static_cast<char>(block & 0xFF));
            out += hex_record(0x04, 0, upper);
        }
        // Sixteen bytes at 0x0800FFF8 become a 04 record for 0x0800, 8 bytes at offset FFF8, a 04
        // record for 0x0801 and 8 bytes at offset 0000.
        const quint64 block_end = (block + 1) << 16;
        const int count =
            static_cast<int>(std::min<quint64>({BYTES_PER_RECORD, end - at, block_end - at}));
        out += hex_record(0x00, static_cast<quint16>(at & 0xFFFF),
                          data.mid(static_cast<int>(at - address), count));
        at += count;
    }
    return out + hex_record(0x01, 0, {});
}

// "S<type><count><address><data><checksum>", the checksum the ones' complement of the sum of
// count, address and data bytes.
QByteArray s_record(char type, int address_bytes, quint32 address, const QByteArray& data) {
    QByteArray bytes;
    // The count covers the address, the data and the checksum, but not itself. With no data and a
    // 2-byte address it is 3, so the S9 record is "S9030000FC": 03 + 00 + 00 inverted is FC.
    bytes.append(static_cast<char>(address_bytes + data.size() + 1));
    for (int i = address_bytes - 1; i >= 0; --i)
        bytes.append(static_cast<char>((address >> (8 * i)) & 0xFF));
    bytes.append(data);
    quint8 sum = 0;
    for (const char b : bytes)
        sum = static_cast<quint8>(sum + static_cast<quint8>(b));
    bytes.append(static_cast<char>(static_cast<quint8>(~sum)));
    QByteArray line("S");
    line.append(type);
    for (const char b : bytes)
        append_hex_byte(line, static_cast<quint8>(b));
    return line + '\n';
}

QByteArray srecord(quint32 address, const QByteArray& data) {
    // The width is chosen by the last byte, not the first, so that one record type fits the whole
    // file: 16 bytes at 0xFFF8 end at 0x10007 and need 3 address bytes. Empty data has no last
    // byte, so the address itself is used.
    const quint64 last = data.isEmpty() ? address : quint64{address} + data.size() - 1;
    const int address_bytes = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
    // Widths 2, 3 and 4 give data types 1, 2 and 3, paired with end types 9, 8 and 7.
    const char data_type = static_cast<char>('1' + address_bytes - 2);
    const char end_type = static_cast<char>('9' - (address_bytes - 2));
    QByteArray out = s_record('0', 2, 0, QByteArrayLiteral("kelvo-flash"));
    int records = 0;
    for (int at = 0; at < data.size(); at += BYTES_PER_RECORD, ++records)
        out += s_record(data_type, address_bytes, address + static_cast<quint32>(at),
                        data.mid(at, BYTES_PER_RECORD));
    // S5 holds a 16-bit count; from 65536 records on, which is past 1 MiB less 16 bytes of data,
    // the 24-bit S6 is needed.
    if (records <= 0xFFFF)
        out += s_record('5', 2, static_cast<quint32>(records), {});
    else
        out += s_record('6', 3, static_cast<quint32>(records), {});
    return out + s_record(end_type, address_bytes, 0, {});
}

} // namespace

OutputFormat output_format_for(const QString& path) {
    const QString ext = extension_of(path);
    for (const char* e : {"hex", "ihex", "ihx"})
        if (ext == QLatin1String(e))
            return OutputFormat::intel_hex;
    for (const char* e : {"srec", "s19", "s28", "s37", "mot"})
        if (ext == QLatin1String(e))
            return OutputFormat::srecord;
    return OutputFormat::raw;
}

QString output_format_name(OutputFormat format) {
    switch (format) {
    case OutputFormat::raw:
        return QStringLiteral("raw binary");
    case OutputFormat::intel_hex:
        return QStringLiteral("Intel HEX");
    case OutputFormat::srecord:
        return QStringLiteral("S-record");
    }
    return {};
}

QByteArray format_memory(OutputFormat format, quint32 address, const QByteArray& data) {
    switch (format) {
    case OutputFormat::intel_hex:
        return intel_hex(address, data);
    case OutputFormat::srecord:
        return srecord(address, data);
    // Raw content has no place for the address, so it is dropped here.
    case OutputFormat::raw:
        break;
    }
    return data;
}

void save_memory(const QString& path, quint32 address, const QByteArray& data,
                 std::optional<OutputFormat> format) {
    write_output_file(path, format_memory(format.value_or(output_format_for(path)), address, data));
}
