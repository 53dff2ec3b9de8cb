/*
 * Keeps a chip's serial number, option words and one-time area in an INI file beside its flash
 * file. Loading leaves unset whatever the file doesn't hold, so the caller can tell absent from
 * stored, and throws a SerialError naming the file and key for a value that can't be right. Saving
 * writes the same keys in the form the loader accepts, but reports failure through its result
 * instead of throwing.
 */
#include "chipsim/chip_state_file.h"

#include "serial/SerialPort.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>

namespace {

const QString SERIAL_KEY = QStringLiteral("chip/serial");
const QString OTP_KEY = QStringLiteral("chip/otp");

[[noreturn]] void refuse(const QString& path, const QString& key, const QString& why) {
    throw SerialError(QStringLiteral("%1: %2 %3").arg(path, key, why));
}

std::optional<uint32_t> load_word(const QSettings& s, const QString& path, const QString& key) {
    if (!s.contains(key))
        return std::nullopt;
    const QString text = s.value(key).toString();
    bool ok = false;
    // Parsed as 64 bits, so a value such as 0x100000000 still parses and is then refused by the
    // range check rather than cut to 32 bits.
    const qulonglong value = text.toULongLong(&ok, 16);
    if (!ok || value > 0xFFFFFFFFu)
        refuse(path, key, QStringLiteral("\"%1\" is not a 32-bit hex number").arg(text));
    return static_cast<uint32_t>(value);
}

std::optional<OptionWord> load_option(const QSettings& s, const QString& path, const char* word) {
    const QString low_key = QStringLiteral("chip/%1_low").arg(QLatin1String(word));
    const QString high_key = QStringLiteral("chip/%1_high").arg(QLatin1String(word));
    const std::optional<uint32_t> low = load_word(s, path, low_key);
    const std::optional<uint32_t> high = load_word(s, path, high_key);
    if (!low && !high)
        return std::nullopt;
    // Exactly one half is present here, and the message names the other one.
    if (!low || !high) // half a word is no word the chip ever held
        refuse(path, low ? high_key : low_key, QStringLiteral("is missing"));
    return OptionWord{*low, *high};
}

QString hex_word(uint32_t value) {
    // Only the digits are put in upper case, so the prefix stays as it is: 0x4000000a gives
    // "0x4000000A".
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString chip_state_path(const QString& flash_file) {
    return flash_file + QStringLiteral(".chip.ini");
}

bool valid_serial(const QByteArray& serial) {
    if (serial.isEmpty() || serial.size() > MAX_SERIAL_LENGTH)
        return false;
    // Space to tilde. Bytes from 0x80 up are refused whether char is signed (they are negative, so
    // below 0x20) or unsigned (above 0x7E).
    for (const char c : serial)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

QByteArray fresh_serial() {
    // The bound is exclusive, so the number always fits the six digits it is padded to: 0x2AB
    // gives "KX33100002AB".
    const quint32 number = QRandomGenerator::system()->bounded(0x1000000u);
    return QStringLiteral("KX3310%1").arg(number, 6, 16, QLatin1Char('0')).toUpper().toLatin1();
}

StoredChipState load_chip_state(const QString& path, int otp_size) {
    StoredChipState state;
    // A missing file is a chip with nothing stored yet, not an error: every field stays unset.
    if (!QFileInfo::exists(path))
        return state;
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        refuse(path, QStringLiteral("file"), QStringLiteral("can't be read"));
    if (s.contains(SERIAL_KEY)) {
        state.serial = s.value(SERIAL_KEY).toString().toLatin1();
        if (!valid_serial(state.serial))
            refuse(path, SERIAL_KEY,
                   QStringLiteral("is not 1 to %1 printable characters").arg(MAX_SERIAL_LENGTH));
    }
    state.option0 = load_option(s, path, "option0");
    state.option1 = load_option(s, path, "option1");
    if (s.contains(OTP_KEY)) {
        const QString text = s.value(OTP_KEY).toString();
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        // fromHex() skips characters that aren't hex digits, so the size alone proves little.
        // Encoding the bytes again and comparing exposes any stray character; lowering the text
        // first lets upper-case digits pass, as toHex() writes lower case.
        if (bytes.size() != otp_size || bytes.toHex() != text.toLatin1().toLower())
            refuse(path, OTP_KEY, QStringLiteral("is not %1 bytes in hex").arg(otp_size));
        state.otp = bytes;
    }
    return state;
}

bool save_chip_state(const QString& path, const QByteArray& serial, OptionWord option0,
                     OptionWord option1, const QByteArray& otp) {
    QSettings s(path, QSettings::IniFormat);
    s.setValue(SERIAL_KEY, QString::fromLatin1(serial));
    s.setValue(QStringLiteral("chip/option0_low"), hex_word(option0.first));
    s.setValue(QStringLiteral("chip/option0_high"), hex_word(option0.second));
    s.setValue(QStringLiteral("chip/option1_low"), hex_word(option1.first));
    s.setValue(QStringLiteral("chip/option1_high"), hex_word(option1.second));
    // A wholly erased area, all 0xFF, is stored as no key at all, and an older key is removed so
    // that it can't come back at the next load.
    if (otp.count('\xFF') == otp.size())
        s.remove(OTP_KEY);
    else
        s.setValue(OTP_KEY, QString::fromLatin1(otp.toHex()));
    s.sync(); // written to a new file that then replaces the old one
    // Asked only after sync(), since setValue() alone doesn't show whether the file could be
    // written.
    return s.status() == QSettings::NoError;
}
