#pragma once

#include <QString>
#include <cstdint>

// CRC-32 (zlib's) of the whole content of a file. Throws FileError when the file can't be read.
uint32_t calc_crc32(const QString& filename);
