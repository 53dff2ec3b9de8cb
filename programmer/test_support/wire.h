#pragma once
// Building expected frames for the tests, independently of the client: zlib's CRC-32 over the
// bytes laid out by hand.

#include <QByteArray>
#include <cstdint>
#include <initializer_list>
#include <zlib.h>

inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

inline QByteArray le32(std::initializer_list<uint32_t> words) {
    QByteArray out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.append(static_cast<char>((w >> (8 * i)) & 0xFF));
    return out;
}

inline uint32_t zlib_crc(const QByteArray& bytes) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()),
                                       static_cast<uInt>(bytes.size())));
}

// start, code, 16-bit length, payload, CRC-32 of all that, end.
inline QByteArray frame(uint8_t code, const QByteArray& payload = {}) {
    QByteArray out;
    out.append('\xFE');
    out.append(static_cast<char>(code));
    out.append(static_cast<char>(payload.size() & 0xFF));
    out.append(static_cast<char>((payload.size() >> 8) & 0xFF));
    out.append(payload);
    out.append(le32({zlib_crc(out)}));
    out.append('\xEF');
    return out;
}
