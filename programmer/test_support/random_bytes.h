#pragma once
// Seeded random bytes for images and flash contents: one seed gives the same bytes on every run,
// so a failure repeats.

#include <QByteArray>
#include <random>

inline QByteArray random_bytes(int size, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng() & 0xFF);
    return bytes;
}
