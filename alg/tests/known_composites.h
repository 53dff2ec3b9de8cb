// Known composites that pass weaker primality tests, for the prime tests of the host build and the
// emulated chip alike: Carmichael numbers, which pass the Fermat test to every coprime base, and
// strong pseudoprimes to several small prime bases. GMP builds and checks them.
#ifndef ALG_TESTS_KNOWN_COMPOSITES_H
#define ALG_TESTS_KNOWN_COMPOSITES_H

#include <gmpxx.h>

#include <vector>

namespace known_composites {

// Whether n is a strong probable prime to base b (the textbook test, as the premise of the data).
inline bool strong_probable_prime(const mpz_class& n, unsigned long b) {
    mpz_class d = n - 1, x;
    unsigned s = 0;
    while (mpz_even_p(d.get_mpz_t())) {
        d >>= 1;
        s++;
    }
    const mpz_class base = b;
    mpz_powm(x.get_mpz_t(), base.get_mpz_t(), d.get_mpz_t(), n.get_mpz_t());
    if (x == 1 || x == n - 1) {
        return true;
    }
    for (unsigned i = 1; i < s; i++) {
        x = x * x % n;
        if (x == n - 1) {
            return true;
        }
    }
    return false;
}

// Carmichael numbers (6k+1)(12k+1)(18k+1) with all three factors prime: every base coprime to
// them passes the Fermat test, so only Miller-Rabin can reject them.
inline std::vector<mpz_class> chernick_carmichaels(unsigned long k_from, int count) {
    std::vector<mpz_class> found;
    for (unsigned long k = k_from; static_cast<int>(found.size()) < count; k++) {
        const mpz_class a = 6 * mpz_class(k) + 1, b = 12 * mpz_class(k) + 1,
                        c = 18 * mpz_class(k) + 1;
        if (mpz_probab_prime_p(a.get_mpz_t(), 30) && mpz_probab_prime_p(b.get_mpz_t(), 30) &&
            mpz_probab_prime_p(c.get_mpz_t(), 30)) {
            found.push_back(a * b * c);
        }
    }
    return found;
}

// Strong pseudoprimes to every prime base up to 7, 11, 13, 17, 31, 37 and 41.
inline const char* const kStrongPseudoprimes[] = {"3215031751",
                                                  "2152302898747",
                                                  "3474749660383",
                                                  "341550071728321",
                                                  "3825123056546413051",
                                                  "318665857834031151167461",
                                                  "3317044064679887385961981"};

} // namespace known_composites

#endif // ALG_TESTS_KNOWN_COMPOSITES_H
