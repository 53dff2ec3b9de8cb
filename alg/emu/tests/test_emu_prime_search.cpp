// The prime search's parts in the shipped Thumb code: the residue table against GMP, the trial
// division's work (the same for every candidate), the Fermat and Miller-Rabin tests on known
// primes and composites, and what the search leaves on the chip's stack.
#include <algorithm>
#include <string>
#include <vector>

#include "Pairloom.h"
#include "emu_fixture.h"
#include "emu_memory_map.h"
#include "known_composites.h"
#include "rsa_key_judge.h"
#include "trial_division_log.h"

using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

// Runs the chip code's prime search in pieces and then whole, and compares each outcome with a
// host computation. The helpers size an operand from its own bit length, place it in a chip
// buffer, make one call and release the buffers, so an address from num() must not be kept across
// them. Whole searches are judged by the prime they write, by the work the engine model counted
// and by the bytes left on the stack. Both of those must be read before another call runs.
class EmuPrimeSearch : public EmuEngineTest {
protected:
    // Fixed seed and a new fixture per test: adding a draw shifts every later operand of that
    // test.
    oracle::Random rnd{0xE2u};

    uint32_t num(const mpz_class& v) {
        return place(to_bytes(v, bytes_of_bits(oracle::bitlen(v))));
    }
    // The Fermat test runs on the engine as the search leaves it: cleared, A zero.
    uint32_t fermat(const mpz_class& n) {
        open_engine();
        const uint32_t r = call("fermat_test",
                                {num(n), static_cast<uint32_t>(bytes_of_bits(oracle::bitlen(n))),
                                 static_cast<uint32_t>(oracle::bitlen(n))},
                                Returns::u8);
        chip().release_buffers();
        return r;
    }
    // Returns one of the MR_ codes, unlike fermat(), where 0 is a pass and 1 a rejection.
    uint32_t miller_rabin(const mpz_class& n, uint32_t rounds = PAIRLOOM_MR_ROUNDS) {
        const uint32_t r = call(
            "miller_rabin_test",
            {num(n), static_cast<uint32_t>(bytes_of_bits(oracle::bitlen(n))), rounds}, Returns::u8);
        chip().release_buffers();
        return r;
    }
};

TEST_F(EmuPrimeSearch, ResidueTableHoldsTheUpperPartModuloEachPrime) {
    // Lengths 5 to 8 leave remainders 1, 2, 3 and 0 modulo 4, so every fill of the last word
    // occurs.
    for (std::size_t len : {5u, 6u, 7u, 8u, 9u, 12u, 33u, 64u, 128u, 129u}) {
        const mpz_class a = rnd.exact_bits(len * 8);
        const uint32_t A = place(to_bytes(a, len)), buf = out(PAIRLOOM_PRIME_COUNT);
        call("rsa_div_prime_table", {A, static_cast<uint32_t>(len), buf}, Returns::nothing);
        EXPECT_EQ(read(buf, PAIRLOOM_PRIME_COUNT), oracle::residue_table(a)) << "length " << len;
        EXPECT_EQ(model().peek_register(SAE_CR_OFFSET), 0u) << "byte order restored";
        chip().release_buffers();
    }
}

TEST_F(EmuPrimeSearch, EveryCandidateTakesOneDivisionByEachTablePrime) {
    for (uint32_t bits : {64u, 65u, 100u, 512u, 1024u}) {
        const std::string what = std::to_string(bits) + " bits";
        // Counts and log both start afresh before the search, so the two describe the same single
        // run.
        model().reset_counts();
        const trial_division::Log log(model());
        const uint32_t prime = out(bytes_of_bits(bits), 0);
        call("rsa_get_prime", {prime, bits}, Returns::nothing);
        EXPECT_TRUE(judge::is_prime(value(prime, bytes_of_bits(bits)))) << what;
        const unsigned divisible =
            trial_division::expect_the_same_work_for_every_candidate(log, model().counts(), what);
        // Without a divisible candidate, equal work would be shown only for candidates that
        // survive the division.
        EXPECT_GT(divisible, 0u) << what << ": no candidate was divisible by a table prime";
        chip().release_buffers();
    }
}

TEST_F(EmuPrimeSearch, FermatPassesPrimesAndCarmichaelsAndRejectsOtherComposites) {
    for (unsigned bits : {64u, 65u, 200u, 512u, 1024u}) {
        mpz_class p, q;
        mpz_nextprime(p.get_mpz_t(), rnd.exact_bits(bits).get_mpz_t());
        mpz_nextprime(q.get_mpz_t(), rnd.exact_bits(bits).get_mpz_t());
        EXPECT_EQ(fermat(p), 0u) << "prime of " << bits << " bits";
        // The product is about twice as long as its factors, so the 1024-bit pass also tests a
        // modulus of about 2048 bits.
        EXPECT_EQ(fermat(p * q), 1u) << "product of two primes of " << bits << " bits";
        EXPECT_EQ(fermat(p * 257), 1u);
    }
    // A Carmichael number satisfies a^(n-1) = 1 mod n for every base coprime to n, so a pass is
    // the right answer here; rejecting these is left to Miller-Rabin.
    for (const mpz_class& c : known_composites::chernick_carmichaels(1000000, 3)) {
        EXPECT_EQ(fermat(c), 0u) << "Carmichael " << c.get_str();
    }
}

TEST_F(EmuPrimeSearch, MillerRabinRejectsCarmichaelsAndStrongPseudoprimesAndPassesPrimes) {
    std::vector<mpz_class> composites = known_composites::chernick_carmichaels(1, 2);
    for (const mpz_class& c : known_composites::chernick_carmichaels(1000000, 3)) {
        composites.push_back(c);
    }
    // 561 = 3 * 11 * 17 and 41041 = 7 * 11 * 13 * 41 are Carmichael numbers with small factors.
    composites.push_back(561);
    composites.push_back(41041);
    for (const char* s : known_composites::kStrongPseudoprimes) {
        const mpz_class n(s);
        for (unsigned long b : {2ul, 3ul, 5ul, 7ul}) {
            // Proves the premise first: since bases 2, 3, 5 and 7 all pass this number, rejecting
            // it takes some other base.
            ASSERT_TRUE(known_composites::strong_probable_prime(n, b)) << s << " to base " << b;
        }
        composites.push_back(n);
    }
    for (const mpz_class& n : composites) {
        ASSERT_EQ(mpz_probab_prime_p(n.get_mpz_t(), 30), 0) << n.get_str();
        EXPECT_EQ(miller_rabin(n), static_cast<uint32_t>(MR_COMPOSITE)) << n.get_str();
    }
    // Primes with n - 1 divisible by 2^1 up to 2^48: a round may pass at any step of its chain.
    for (unsigned s : {1u, 2u, 3u, 8u, 31u, 32u, 33u, 48u}) {
        for (unsigned bits : {64u, 256u, 1024u}) {
            // Keeps the odd part at 16 bits or more; s = 48 with 64 bits just qualifies.
            if (s + 16 > bits) {
                continue;
            }
            mpz_class n;
            do {
                // The odd factor makes 2^s the exact power of two in n - 1, and adding 1 to a zero
                // low bit keeps the length. With s = 48 and 64 bits, 14 bits of the odd part are
                // free, 16384 candidates.
                n = (rnd.odd_exact_bits(bits - s) << s) + 1;
            } while (!mpz_probab_prime_p(n.get_mpz_t(), 40));
            EXPECT_EQ(miller_rabin(n), static_cast<uint32_t>(MR_PROBABLY_PRIME))
                << "2^" << s << " | n - 1, " << bits << " bits";
        }
    }
    // Clears the counts of the loops above, so the zeros below show that a call with no rounds
    // starts no engine command.
    model().reset_counts();
    EXPECT_EQ(miller_rabin(mpz_class("1000000007"), 0), static_cast<uint32_t>(MR_NO_ROUNDS));
    EXPECT_EQ(model().counts().pka_total(), 0u);
    EXPECT_EQ(model().counts().clears, 0u);
}

// Nothing after the search reuses its stack here: the residue table of the prime it found must be
// gone from the chip's stack when it returns.
TEST_F(EmuPrimeSearch, NoResidueTableStaysOnTheStack) {
    for (uint32_t bits : {256u, 1024u}) {
        const uint32_t prime = out(bytes_of_bits(bits), 0);
        call("rsa_get_prime", {prime, bits}, Returns::nothing);
        const Bytes table = oracle::residue_table(value(prime, bytes_of_bits(bits)));
        const Bytes stack = chip().read(EMU_STACK_TOP - EMU_STACK_SIZE, EMU_STACK_SIZE);
        // Slides an eight-byte window over the table, so a surviving fragment is found even if the
        // rest was overwritten.
        for (std::size_t off = 0; off + 8 <= table.size(); ++off) {
            const auto first = table.begin() + off;
            // A run of one repeated byte could match ordinary stack fill, so it proves nothing.
            if (std::all_of(first, first + 8, [&](uint8_t b) { return b == *first; })) {
                continue;
            }
            EXPECT_EQ(std::search(stack.begin(), stack.end(), first, first + 8), stack.end())
                << "bytes " << off << " to " << off + 7 << " of the residue table of the " << bits
                << "-bit prime left on the stack";
        }
        chip().release_buffers();
    }
}

} // namespace
