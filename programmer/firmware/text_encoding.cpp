/*
 * Tells lines of text from binary content and turns marked or UTF-16 text into UTF-8 bytes.
 * decoded_text looks for a byte-order mark first and falls back on the zero-byte layout of
 * unmarked UTF-16. A UTF-8 body must then pass is_plain_text, which also wants a line end; UTF-16
 * must decode without errors and pass is_plain, which does not.
 */
#include "firmware/text_encoding.h"

#include <QString>
#include <QTextCodec>
#include <algorithm>

namespace {

bool allowed_control(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

bool is_plain(const QString& text) {
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        // Other_Control also covers U+0080 to U+009F, which the byte loop in is_plain_text never
        // judges. U+FFFD is refused even when the input encodes it correctly.
        if ((category == QChar::Other_Control && !allowed_control(c)) || c.isNonCharacter() ||
            c == QChar::ReplacementCharacter)
            return false;
    }
    return true;
}

// UTF-16 without a mark: every other byte zero, as ASCII text in UTF-16 is laid out.
std::optional<const char*> unmarked_utf16(const QByteArray& content) {
    // An odd size can't be whole units, and the even size keeps content[i + 1] in range below.
    if (content.size() < 4 || content.size() % 2 != 0)
        return std::nullopt;
    // high is the offset of the byte that must be zero in each pair: 41 00 0A 00 ("A", LF) fits
    // high = 1, so it is little-endian. One unit above U+00FF rules out both orders.
    for (int high : {1, 0}) {
        bool all = true;
        for (int i = 0; i < content.size() && all; i += 2)
            all = content[i + high] == '\0' && content[i + 1 - high] != '\0';
        if (all)
            return high == 1 ? "UTF-16LE" : "UTF-16BE";
    }
    return std::nullopt;
}

std::optional<QByteArray> decode_utf16(const char* codec_name, const QByteArray& units) {
    QTextCodec* codec = QTextCodec::codecForName(codec_name);
    // The codec name settles the byte order and the caller has cut off any mark, so the decoder
    // must not look for one.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(units.constData(), units.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0 || !is_plain(text))
        return std::nullopt;
    return text.toUtf8();
}

} // namespace

std::optional<QByteArray> decoded_text(const QByteArray& content) {
    if (content.startsWith("\xEF\xBB\xBF")) {
        const QByteArray rest =
            QByteArray::fromRawData(content.constData() + 3, content.size() - 3);
        return is_plain_text(rest) ? std::optional<QByteArray>(rest) : std::nullopt;
    }
    // The units after the mark, without a copy of them.
    const QByteArray units =
        QByteArray::fromRawData(content.constData() + 2, std::max(0, content.size() - 2));
    if (content.startsWith("\xFF\xFE"))
        return decode_utf16("UTF-16LE", units);
    if (content.startsWith("\xFE\xFF"))
        return decode_utf16("UTF-16BE", units);
    // units skips two bytes whether or not they are a mark, so the unmarked case has to pass the
    // whole content.
    if (const std::optional<const char*> codec = unmarked_utf16(content))
        return decode_utf16(*codec, content);
    return std::nullopt;
}

bool is_plain_text(const QByteArray& text) {
    // Lines are what makes text; a fill of one printable byte (0x55 'U', a test pattern) is not.
    if (!text.contains('\n') && !text.contains('\r'))
        return false;
    bool ascii = true;
    for (const char c : text) { // the common case, ASCII, without a decoder
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            // The decoder below starts again from the first byte, so stopping here leaves nothing
            // unchecked.
            ascii = false;
            break;
        }
        if ((u < 0x20 && !allowed_control(QLatin1Char(c))) || u == 0x7F)
            return false;
    }
    if (ascii)
        return true;
    QTextCodec::ConverterState state;
    const QString decoded =
        QTextCodec::codecForName("UTF-8")->toUnicode(text.constData(), text.size(), &state);
    // remainingChars catches a character cut off at the end, such as a final lone 0xC3.
    return state.invalidChars == 0 && state.remainingChars == 0 && is_plain(decoded);
}
