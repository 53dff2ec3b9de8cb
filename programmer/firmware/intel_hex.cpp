#include "firmware/intel_hex.h"

#include "firmware/text_records.h"

using text_records::fail;

namespace {

constexpr int RECORD_OVERHEAD = 5;        // bytes: count, 16-bit offset, type, checksum
constexpr quint64 SEGMENT_SIZE = 0x10000; // bytes a 16-bit offset reaches
constexpr quint64 ADDRESS_SPACE = quint64{1} << 32;

enum RecordType : int {
    DATA = 0x00,
    END_OF_FILE = 0x01,
    EXTENDED_SEGMENT_ADDRESS = 0x02, // base = value * 16; offsets wrap inside the segment
    START_SEGMENT_ADDRESS = 0x03,    // CS:IP of an 8086 start; ignored
    EXTENDED_LINEAR_ADDRESS = 0x04,  // base = value << 16
    START_LINEAR_ADDRESS = 0x05,     // EIP of a 32-bit start; ignored
};

// Data length each non-data type must have.
int fixed_length(int type) {
    switch (type) {
    case END_OF_FILE:
        return 0;
    case EXTENDED_SEGMENT_ADDRESS:
    case EXTENDED_LINEAR_ADDRESS:
        return 2;
    default:
        return 4;
    }
}

} // namespace

MemoryRuns parse_intel_hex(const QString& name, const QByteArray& text) {
    MemoryRuns runs;
    quint64 base = 0;
    bool segmented = false; // the last base came from an extended segment address
    bool ended = false;
    bool started = false; // a record has been read: blank lines before the first are no fault
    text_records::LineReader reader(text);
    text_records::Line line;
    while (reader.next(line)) {
        const int n = line.number;
        if (line.text.isEmpty()) {
            if (ended || !started)
                continue;
            fail(name, n, QStringLiteral("empty line"));
        }
        started = true;
        if (ended)
            fail(name, n, QStringLiteral("record after the end-of-file record"));
        if (line.text[0] != ':')
            fail(name, n, QStringLiteral("a record starts with ':'"));
        QByteArray r;
        const QString bad = text_records::decode_hex(line.text.mid(1), r);
        if (!bad.isEmpty())
            fail(name, n, bad);
        if (r.size() < RECORD_OVERHEAD)
            fail(name, n, QStringLiteral("record too short"));
        const auto byte = [&r](int i) { return static_cast<quint8>(r[i]); };
        const int count = byte(0);
        if (r.size() != count + RECORD_OVERHEAD) {
            fail(name, n,
                 QStringLiteral("byte count says %1 data bytes, the record has %2")
                     .arg(count)
                     .arg(r.size() - RECORD_OVERHEAD));
        }
        quint8 sum = 0;
        for (char c : r)
            sum = static_cast<quint8>(sum + static_cast<quint8>(c));
        if (sum != 0)
            fail(name, n, QStringLiteral("checksum mismatch"));

        const quint64 offset = (quint64{byte(1)} << 8) | byte(2);
        const int type = byte(3);
        const QByteArray data = r.mid(4, count);
        if (type > START_LINEAR_ADDRESS)
            fail(name, n,
                 QStringLiteral("record type %1 is not 00 to 05")
                     .arg(type, 2, 16, QLatin1Char('0')));
        if (type != DATA && count != fixed_length(type)) {
            fail(name, n,
                 QStringLiteral("a type %1 record has %2 data bytes, not %3")
                     .arg(type, 2, 16, QLatin1Char('0'))
                     .arg(count)
                     .arg(fixed_length(type)));
        }
        switch (type) {
        case DATA: {
            if (segmented && offset + static_cast<quint64>(count) > SEGMENT_SIZE)
                fail(name, n, QStringLiteral("data wraps around the end of its 64 KiB segment"));
            const quint64 address = base + offset;
            if (address + static_cast<quint64>(count) > ADDRESS_SPACE)
                fail(name, n, QStringLiteral("data passes the 32-bit address space"));
            const std::optional<int> earlier = runs.add(address, data, n);
            if (earlier) {
                fail(name, n,
                     QStringLiteral("data at %1 overlaps data of line %2")
                         .arg(format_address(address))
                         .arg(*earlier));
            }
            if (runs.size() > MAX_FIRMWARE_DATA)
                fail(name, n, too_much_data_text());
            break;
        }
        case END_OF_FILE:
            ended = true;
            break;
        case EXTENDED_SEGMENT_ADDRESS:
            base = ((quint64{byte(4)} << 8) | byte(5)) << 4;
            segmented = true;
            break;
        case EXTENDED_LINEAR_ADDRESS:
            base = ((quint64{byte(4)} << 8) | byte(5)) << 16;
            segmented = false;
            break;
        default: // start addresses
            break;
        }
    }
    if (!ended)
        throw FileError(name + QStringLiteral(": no end-of-file record (is the file cut short?)"));
    return runs;
}
