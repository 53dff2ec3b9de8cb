#pragma once
// The one CRC-32 of the programmer: CRC-32/ISO-HDLC, zlib's, over frames, file contents and flash
// ranges alike. Header-only, so the simulated chip shares it without linking the client.

#include <QtGlobal>
#include <zlib.h>

inline quint32 crc_of(const char* data, qint64 size) {
    return static_cast<quint32>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}
