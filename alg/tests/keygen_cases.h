// Cases of the key generation's argument checks and exponent forming, shared by the host build's
// tests and the emulated chip's: each one's expected outcome is worked out by hand from the rules.
#ifndef ALG_TESTS_KEYGEN_CASES_H
#define ALG_TESTS_KEYGEN_CASES_H

#include <cstdint>
#include <vector>

#include "Pkarith.h"

namespace keygen_cases {

// Lengths every key generation function refuses, before any work, with the result it returns.
struct Lengths {
    U16 ebitlen, nbitlen;
    U8 expected;
};
inline const Lengths kRefused[] = {
    {17, 127, RSANBitlenError},  {17, 2050, RSANBitlenError}, {17, 1025, RSANBitlenError},
    {17, 0, RSANBitlenError},    {17, 126, RSANBitlenError},  {1, 512, RSAEBitlenError},
    {513, 512, RSAEBitlenError}, {0, 512, RSAEBitlenError},   {1, 2049, RSANBitlenError}};

// fill_para_e on the random bytes e, with the value n of nbitlen bits beside it.
struct FillParaE {
    std::vector<uint8_t> e;
    U16 ebitlen;
    std::vector<uint8_t> n;
    U16 nbitlen;
    std::vector<uint8_t> expected;
};
inline const FillParaE kFillParaE[] = {
    // ebitlen 24: the two top bits of byte 2; bit 0 set.
    {{0x00, 0x00, 0x00}, 24, std::vector<uint8_t>(64, 0), 512, {0x01, 0x00, 0xC0}},
    // ebitlen 20: bits 4 to 7 of byte 2 cleared, bit 3 set.
    {{0xFE, 0xFF, 0xFF}, 20, std::vector<uint8_t>(64, 0), 512, {0xFF, 0xFF, 0x0F}},
    {{0x00, 0x00, 0x00}, 20, std::vector<uint8_t>(64, 0), 512, {0x01, 0x00, 0x08}},
    {{0x00}, 2, std::vector<uint8_t>(16, 0), 128, {0x03}},
    {{0x00}, 5, std::vector<uint8_t>(16, 0), 128, {0x11}},
    // As long as n: the highest byte where e exceeds n loses its 1 bits over n's 0 bits until a
    // bit where n has the 1.
    {{0x11, 0xF0}, 16, {0x00, 0x90}, 16, {0x11, 0x90}},
    {{0x11, 0xF0}, 16, {0x00, 0xD0}, 16, {0x11, 0xD0}},
    {{0x11, 0xF0}, 16, {0x00, 0xE8}, 16, {0x11, 0xE0}},
    {{0x21, 0xC0}, 16, {0x10, 0xC0}, 16, {0x01, 0xC0}},
    {{0x01, 0xC0}, 16, {0x00, 0xF0}, 16, {0x00, 0xC0}},
    {{0x01, 0xC0}, 16, {0xFF, 0xF0}, 16, {0x01, 0xC0}},
};

} // namespace keygen_cases

#endif // ALG_TESTS_KEYGEN_CASES_H
