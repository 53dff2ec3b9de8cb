/*
 * Turns the record of one board's run into JSON and back, and makes the time, id and digest
 * strings such records use. to_json and record_from_json have to agree on every key and form:
 * addresses are "0x" strings, success is one of two words, and a missing stamp is null. Reading is
 * all or nothing: a required field that is absent or of the wrong type gives no record, while
 * fields added later may be absent.
 */
#include "production/board_record.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QUuid>

namespace {

// These two words are stored in records and are the only results record_from_json accepts, so
// changing one makes records already written unreadable.
const QString OK_TEXT = QStringLiteral("OK");
const QString FAILED_TEXT = QStringLiteral("failed");

// The prefix stays outside toUpper, because address_from looks for a lower-case x. Eight padded
// digits: 0x8000000 gives "0x08000000".
QString hex_address(quint32 address) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

// The reverse of hex_address, though it doesn't insist on eight digits.
std::optional<quint32> address_from(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!text.startsWith(QLatin1String("0x")))
        return std::nullopt;
    bool ok = false;
    const qulonglong v = text.mid(2).toULongLong(&ok, 16);
    // "0x" alone has no digits and fails to parse; "0x100000000" parses but doesn't fit in 32
    // bits. Both give nothing.
    if (!ok || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<quint32>(v);
}

} // namespace

QString BoardRecord::result() const {
    return ok ? OK_TEXT : FAILED_TEXT;
}

// UTC, so times from stations in different time zones can be compared.
QString record_time_now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString new_record_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Writes the main keys even when they have no value; only some keys of an image are left out.
QJsonObject to_json(const BoardRecord& r) {
    QJsonArray images;
    for (const ImageDigest& i : r.images) {
        QJsonObject o{{QStringLiteral("name"), i.name},
                      {QStringLiteral("address"), hex_address(i.address)},
                      {QStringLiteral("size"), i.size},
                      {QStringLiteral("sha256"), i.sha256}};
        // The four keys about the source file go together: without a file name none of them is
        // written.
        if (!i.file.isEmpty()) {
            o.insert(QStringLiteral("file"), i.file);
            o.insert(QStringLiteral("absolute_file"), i.absolute_file);
            o.insert(QStringLiteral("file_sha256"), i.file_sha256);
            o.insert(QStringLiteral("format"), i.format);
        }
        // A negative count means there is none to report; 0 is a real count and is written.
        if (i.written >= 0)
            o.insert(QStringLiteral("written"), i.written);
        images.append(o);
    }
    // An absent value becomes null and its key stays, which the reader relies on: it refuses a
    // record without the key. Widening to 64 bits keeps serials above 2147483647 positive.
    const auto optional_number = [](const std::optional<quint32>& v) {
        return v ? QJsonValue(static_cast<qint64>(*v)) : QJsonValue();
    };
    return {{QStringLiteral("record_id"), r.record_id},
            {QStringLiteral("recorded_at"), r.recorded_at},
            {QStringLiteral("station"), r.station},
            {QStringLiteral("port"), r.port},
            {QStringLiteral("command"), r.command},
            {QStringLiteral("chip_serial"), r.chip_serial},
            {QStringLiteral("bootloader_version"), r.bootloader_version},
            {QStringLiteral("product"), r.product},
            {QStringLiteral("stamped_serial"), optional_number(r.stamped_serial)},
            {QStringLiteral("stamp_address"),
             r.stamp_address ? QJsonValue(hex_address(*r.stamp_address)) : QJsonValue()},
            {QStringLiteral("images"), images},
            {QStringLiteral("result"), r.result()},
            {QStringLiteral("exit_code"), r.exit_code},
            {QStringLiteral("error"), r.error},
            {QStringLiteral("bytes_written"), r.bytes_written},
            {QStringLiteral("seconds"), r.seconds},
            {QStringLiteral("attempt"), r.attempt},
            {QStringLiteral("last_attempt"), r.last_attempt},
            {QStringLiteral("failed_step"), r.failed_step},
            {QStringLiteral("operator"), r.operator_name},
            {QStringLiteral("work_order"), r.work_order}};
}

std::optional<BoardRecord> record_from_json(const QJsonObject& o) {
    // A missing key gives an undefined value, which is no string, so absent and wrongly typed
    // fields are refused alike.
    const auto text = [&o](const char* key, QString& into) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString())
            return false;
        into = v.toString();
        return true;
    };
    BoardRecord r;
    // The id must also have content; the other texts may be empty.
    if (!text("record_id", r.record_id) || r.record_id.isEmpty() ||
        !text("recorded_at", r.recorded_at) || !text("station", r.station) ||
        !text("port", r.port) || !text("command", r.command) ||
        !text("chip_serial", r.chip_serial) || !text("bootloader_version", r.bootloader_version) ||
        !text("product", r.product) || !text("error", r.error))
        return std::nullopt;
    const QJsonValue result = o.value(QStringLiteral("result"));
    if (result != OK_TEXT && result != FAILED_TEXT)
        return std::nullopt;
    r.ok = result == OK_TEXT;
    for (const char* key : {"exit_code", "bytes_written", "seconds", "attempt"})
        if (!o.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    r.exit_code = o.value(QStringLiteral("exit_code")).toInt();
    r.bytes_written = static_cast<qint64>(o.value(QStringLiteral("bytes_written")).toDouble());
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    r.attempt = o.value(QStringLiteral("attempt")).toInt();
    if (!o.value(QStringLiteral("last_attempt")).isBool())
        return std::nullopt;
    r.last_attempt = o.value(QStringLiteral("last_attempt")).toBool();
    // Fields added later are optional, so that a spool written by an earlier version still reads.
    const auto later_text = [&o](const char* key, QString& into) {
        // A missing key leaves the field as it was and counts as success. A key with a value that
        // is no string, null included, refuses the record.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        into = v.toString();
        return v.isString();
    };
    if (!later_text("failed_step", r.failed_step) || !later_text("operator", r.operator_name) ||
        !later_text("work_order", r.work_order))
        return std::nullopt;
    const QJsonValue serial = o.value(QStringLiteral("stamped_serial"));
    if (serial.isDouble()) {
        const double v = serial.toDouble();
        // The range is tested before the cast, since converting a double outside the range of
        // quint32 is undefined.
        if (v < 0 || v > 4294967295.0)
            return std::nullopt;
        r.stamped_serial = static_cast<quint32>(v);
    } else if (!serial.isNull()) {
        return std::nullopt;
    }
    const QJsonValue stamp = o.value(QStringLiteral("stamp_address"));
    // Null means no stamp; a missing key is undefined instead, fails in address_from and refuses
    // the record.
    if (!stamp.isNull()) {
        r.stamp_address = address_from(stamp);
        if (!r.stamp_address)
            return std::nullopt;
    }
    if (!o.value(QStringLiteral("images")).isArray())
        return std::nullopt;
    for (const QJsonValue& v : o.value(QStringLiteral("images")).toArray()) {
        // An element that is no object becomes an empty one and is refused below for lack of an
        // address. An empty array is accepted and gives no images.
        const QJsonObject i = v.toObject();
        const std::optional<quint32> address = address_from(i.value(QStringLiteral("address")));
        if (!address || !i.value(QStringLiteral("name")).isString() ||
            !i.value(QStringLiteral("size")).isDouble() ||
            !i.value(QStringLiteral("sha256")).isString())
            return std::nullopt;
        ImageDigest d;
        d.name = i.value(QStringLiteral("name")).toString();
        d.address = *address;
        d.size = static_cast<qint64>(i.value(QStringLiteral("size")).toDouble());
        d.sha256 = i.value(QStringLiteral("sha256")).toString();
        // Added later, so optional.
        d.file = i.value(QStringLiteral("file")).toString();
        // As with the other file keys here, a value that is missing or no string becomes empty
        // text and doesn't refuse the record.
        d.absolute_file = i.value(QStringLiteral("absolute_file")).toString();
        d.file_sha256 = i.value(QStringLiteral("file_sha256")).toString();
        d.format = i.value(QStringLiteral("format")).toString();
        if (i.value(QStringLiteral("written")).isDouble())
            d.written = static_cast<qint64>(i.value(QStringLiteral("written")).toDouble());
        r.images.append(d);
    }
    return r;
}
