// GMP as the oracle of the big-integer tests: conversions between GMP integers and the library's
// byte strings (least significant byte first), and seeded random operands.
#ifndef ALG_TESTS_BIGINT_ORACLE_H
#define ALG_TESTS_BIGINT_ORACLE_H

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

// value as exactly len bytes, least significant first (value must fit).
inline Bytes to_bytes(const mpz_class& value, std::size_t len) {
    Bytes out(len, 0);
    std::size_t written = 0;
    if (value != 0) {
        // Size only: mpz_export with a null buffer would allocate one (and leak it).
        written = (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
    }
    if (written > len) {
        throw std::length_error("value does not fit");
    }
    if (written > 0) {
        mpz_export(out.data(), nullptr, -1, 1, 0, 0, value.get_mpz_t());
    }
    return out;
}

inline mpz_class from_bytes(const uint8_t* bytes, std::size_t len) {
    mpz_class v;
    mpz_import(v.get_mpz_t(), len, -1, 1, 0, 0, bytes);
    return v;
}

inline mpz_class from_bytes(const Bytes& b) {
    return from_bytes(b.data(), b.size());
}

inline std::size_t bytes_of_bits(std::size_t bits) {
    return (bits + 7) / 8;
}

inline std::size_t bitlen(const mpz_class& v) {
    return v == 0 ? 0 : mpz_sizeinbase(v.get_mpz_t(), 2);
}

// Seeded source of random operands, so every run tests the same numbers.
// The residue table the prime search keeps for a candidate: (candidate div 2^32) mod each odd
// prime below 256, in ascending order of the primes, one byte each. Secret once the candidate is
// a key's prime.
inline Bytes residue_table(const mpz_class& candidate) {
    const mpz_class upper = candidate >> 32;
    Bytes table;
    for (mpz_class prime = 3; prime < 256; mpz_nextprime(prime.get_mpz_t(), prime.get_mpz_t())) {
        table.push_back(static_cast<uint8_t>(mpz_class(upper % prime).get_ui()));
    }
    return table;
}

class Random {
public:
    explicit Random(unsigned long seed) : state_(gmp_randinit_mt) { state_.seed(seed); }

    // A random value of exactly bits bits (top bit set); 0 for bits 0.
    mpz_class exact_bits(std::size_t bits) {
        if (bits == 0) {
            return 0;
        }
        mpz_class v = state_.get_z_bits(bits);
        mpz_setbit(v.get_mpz_t(), bits - 1);
        return v;
    }
    mpz_class odd_exact_bits(std::size_t bits) {
        mpz_class v = exact_bits(bits);
        mpz_setbit(v.get_mpz_t(), 0);
        return v;
    }
    // Uniform in [0, bound).
    mpz_class below(const mpz_class& bound) { return state_.get_z_range(bound); }
    std::size_t between(std::size_t lo, std::size_t hi) {
        return lo + static_cast<std::size_t>(
                        below(mpz_class(static_cast<unsigned long>(hi - lo + 1))).get_ui());
    }

private:
    gmp_randclass state_;
};

} // namespace oracle

#endif // ALG_TESTS_BIGINT_ORACLE_H
