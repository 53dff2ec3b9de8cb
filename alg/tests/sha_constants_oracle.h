// The SHA-512 family's constants derived from their definition in FIPS 180-4, with GMP: the first
// 64 bits of the fractional parts of the cube roots of the first 80 primes (round constants) and
// of the square roots of the first 8 primes (SHA-512) and of the 9th to 16th primes (SHA-384).
// An oracle independent of the tables in the library.
#ifndef ALG_TESTS_SHA_CONSTANTS_ORACLE_H
#define ALG_TESTS_SHA_CONSTANTS_ORACLE_H

#include <gmpxx.h>

#include <cstdint>
#include <vector>

namespace sha_oracle {

inline std::vector<unsigned long> first_primes(std::size_t count) {
    std::vector<unsigned long> primes;
    mpz_class p = 1;
    while (primes.size() < count) {
        mpz_nextprime(p.get_mpz_t(), p.get_mpz_t());
        primes.push_back(p.get_ui());
    }
    return primes;
}

// First 64 fractional bits of the root-th root of p: floor(root(p * 2^(64 root))) mod 2^64.
inline uint64_t fraction_bits(unsigned long p, unsigned long root) {
    mpz_class scaled = mpz_class(p) << (64 * root), r;
    mpz_root(r.get_mpz_t(), scaled.get_mpz_t(), root);
    mpz_class low;
    mpz_fdiv_r_2exp(low.get_mpz_t(), r.get_mpz_t(), 64);
    uint8_t bytes[8] = {};
    mpz_export(bytes, nullptr, -1, 1, 0, 0, low.get_mpz_t());
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | bytes[i];
    }
    return v;
}

inline std::vector<uint64_t> roots(std::size_t from, std::size_t count, unsigned long root) {
    std::vector<unsigned long> primes = first_primes(from + count);
    std::vector<uint64_t> out;
    for (std::size_t i = from; i < from + count; ++i) {
        out.push_back(fraction_bits(primes[i], root));
    }
    return out;
}

inline std::vector<uint64_t> sha512_k() {
    return roots(0, 80, 3);
}
inline std::vector<uint64_t> sha512_iv() {
    return roots(0, 8, 2);
}
inline std::vector<uint64_t> sha384_iv() {
    return roots(8, 8, 2);
}

// Words as bytes, most significant byte first.
inline std::vector<uint8_t> words_be(const std::vector<uint64_t>& words) {
    std::vector<uint8_t> out;
    for (uint64_t w : words) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return out;
}

} // namespace sha_oracle

#endif // ALG_TESTS_SHA_CONSTANTS_ORACLE_H
