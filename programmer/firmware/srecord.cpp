#include "firmware/srecord.h"

#include "firmware/text_records.h"

using text_records::fail;

namespace {

constexpr quint64 ADDRESS_SPACE = quint64{1} << 32;

// Bytes of the address field of each record type; 0 for the reserved S4.
constexpr int ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool is_data(int type) {
    return type >= 1 && type <= 3;
}
bool is_count(int type) {
    return type == 5 || type == 6;
}
// Relies on the type being a single digit, so that 7 and up means 7, 8 or 9.
bool is_end(int type) {
    return type >= 7;
}

} // namespace

MemoryRuns parse_srecord(const QString& name, const QByteArray& text) {
    MemoryRuns runs;
    quint64 data_records = 0;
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
            fail(name, n, QStringLiteral("record after the end record"));
        if (line.text.size() < 2 || line.text[0] != 'S' || line.text[1] < '0' || line.text[1] > '9')
            fail(name, n, QStringLiteral("a record starts with 'S' and a type digit"));
        const int type = line.text[1] - '0';
        if (ADDRESS_BYTES[type] == 0)
            fail(name, n, QStringLiteral("S%1 is not a record type").arg(type));
        QByteArray r;
        const QString bad = text_records::decode_hex(line.text.mid(2), r);
        if (!bad.isEmpty())
            fail(name, n, bad);
        if (r.isEmpty())
            fail(name, n, QStringLiteral("record too short"));
        const auto byte = [&r](int i) { return static_cast<quint8>(r[i]); };
        const int count = byte(0); // address, data and checksum
        if (r.size() != count + 1) {
            fail(name, n,
                 QStringLiteral("byte count says %1 bytes, the record has %2")
                     .arg(count)
                     .arg(r.size() - 1));
        }
        const int address_bytes = ADDRESS_BYTES[type];
        if (count < address_bytes + 1)
            fail(name, n, QStringLiteral("record too short for its address"));
        quint8 sum = 0;
        for (char c : r)
            sum = static_cast<quint8>(sum + static_cast<quint8>(c));
        if (sum != 0xFF) // the checksum is the ones' complement of the sum of the others
            fail(name, n, QStringLiteral("checksum mismatch"));

        quint64 address = 0;
        for (int i = 0; i < address_bytes; ++i)
            address = (address << 8) | byte(1 + i);
        const QByteArray data = r.mid(1 + address_bytes, count - address_bytes - 1);
        if (is_data(type)) {
            if (address + static_cast<quint64>(data.size()) > ADDRESS_SPACE)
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
            ++data_records;
        } else if (is_count(type)) {
            if (!data.isEmpty())
                fail(name, n, QStringLiteral("a count record carries data"));
            if (address != data_records) {
                fail(name, n,
                     QStringLiteral("count record says %1 data records, %2 came before it")
                         .arg(address)
                         .arg(data_records));
            }
        } else if (is_end(type)) {
            if (!data.isEmpty())
                fail(name, n, QStringLiteral("an end record carries data"));
            ended = true;
        }
    }
    if (!ended)
        throw FileError(name +
                        QStringLiteral(": no end record S7, S8 or S9 (is the file cut short?)"));
    return runs;
}
