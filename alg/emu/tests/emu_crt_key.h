// A CRT key function's outputs in emulated memory: the five buffers a call fills (p, q, dp, dq, u,
// each a prime's bytes, filled with a byte the result must overwrite) and the key they hold with n
// and e once it returned, for the judge.
#ifndef ALG_EMU_TESTS_EMU_CRT_KEY_H
#define ALG_EMU_TESTS_EMU_CRT_KEY_H

#include <cstddef>
#include <cstdint>

#include "bigint_oracle.h"
#include "emulated_chip.h"
#include "rsa_key_judge.h"

struct CrtBuffers {
    uint32_t p, q, dp, dq, u;
};

inline CrtBuffers reserve_crt_buffers(kelvo::emu::EmulatedChip& chip, std::size_t pbytes) {
    // A braced list is evaluated left to right: the buffers lie in this order.
    return CrtBuffers{chip.reserve(pbytes), chip.reserve(pbytes), chip.reserve(pbytes),
                      chip.reserve(pbytes), chip.reserve(pbytes)};
}

// n is two primes' bytes long, e `ebytes`.
inline judge::RsaKey crt_key_in(kelvo::emu::EmulatedChip& chip, const CrtBuffers& b, uint32_t n,
                                uint32_t e, std::size_t pbytes, std::size_t ebytes) {
    const auto value = [&](uint32_t address, std::size_t len) {
        return oracle::from_bytes(chip.read(address, len));
    };
    judge::RsaKey key;
    key.p = value(b.p, pbytes);
    key.q = value(b.q, pbytes);
    key.dp = value(b.dp, pbytes);
    key.dq = value(b.dq, pbytes);
    key.u = value(b.u, pbytes);
    key.n = value(n, 2 * pbytes);
    key.e = value(e, ebytes);
    return key;
}

#endif // ALG_EMU_TESTS_EMU_CRT_KEY_H
