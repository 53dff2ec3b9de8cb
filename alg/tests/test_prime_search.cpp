// The prime search and its filters: candidate forming, the residue table, the test for one, the
// Fermat and Miller-Rabin tests on known primes and composites (GMP builds and checks them), and
// rsa_get_prime over 64 to 1024 bits checked by OpenSSL's primality test.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Pairloom.h"
#include "algorithm.h"
#include "bigint_oracle.h"
#include "known_composites.h"
#include "pka_fixture.h"
#include "rng_host.h"
#include "sae_engine.h"
#include "trial_division_log.h"

using known_composites::chernick_carmichaels;
using known_composites::kStrongPseudoprimes;
using known_composites::strong_probable_prime;
using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

class PrimeSearch : public PkaTest {
protected:
    oracle::Random rnd{104729};

    static Bytes bytes_of(const mpz_class& v) {
        return to_bytes(v, oracle::bytes_of_bits(oracle::bitlen(v)));
    }
    // The Fermat test runs on the engine as the search leaves it: cleared, A zero.
    static U8 fermat(const mpz_class& n) {
        rsa_init();
        Bytes b = bytes_of(n);
        return fermat_test(b.data(), b.size(), oracle::bitlen(n));
    }
    static U8 miller_rabin(const mpz_class& n, U16 rounds = PAIRLOOM_MR_ROUNDS) {
        Bytes b = bytes_of(n);
        return miller_rabin_test(b.data(), b.size(), rounds);
    }
};

// Primes n = k * 2^s + 1 with large s: a round passes only at step s - 1 or earlier, through the
// chain of saved exponents 2^i * q.
mpz_class prime_with_two_power(oracle::Random& rnd, unsigned bits, unsigned s) {
    for (;;) {
        mpz_class k = rnd.odd_exact_bits(bits - s);
        mpz_class n = (k << s) + 1;
        if (mpz_probab_prime_p(n.get_mpz_t(), 40)) {
            return n;
        }
    }
}

TEST(FillPrime, ForcesLengthTopBitsAndOddnessOnly) {
    struct Case {
        U16 bitlen;
        size_t top;         // index of the top byte
        U8 top_mask_after;  // bits the top byte may keep
        U8 top_must_be_set; // bits the top byte must have
    };
    const Case cases[] = {{512, 63, 0xFF, 0xC0}, {513, 64, 0x01, 0x01}, {515, 64, 0x07, 0x06},
                          {514, 64, 0x03, 0x03}, {519, 64, 0x7F, 0x60}, {64, 7, 0xFF, 0xC0}};
    for (const Case& c : cases) {
        for (U8 fill : {0x00, 0xFF, 0x5A}) {
            Bytes prime(c.top + 1, fill);
            fillprime(prime.data(), c.bitlen);
            EXPECT_EQ(prime[c.top] & ~c.top_mask_after, 0) << c.bitlen;
            EXPECT_EQ(prime[c.top] & c.top_must_be_set, c.top_must_be_set) << c.bitlen;
            EXPECT_EQ(prime[0] & 1, 1);
            EXPECT_EQ(oracle::bitlen(from_bytes(prime)), c.bitlen);
            for (size_t i = 1; i + 1 < c.top; i++) {
                EXPECT_EQ(prime[i], fill) << "byte " << i << " must keep its random value";
            }
            if (c.bitlen % 8 == 1) {
                EXPECT_EQ(prime[c.top], 0x01);
                EXPECT_EQ(prime[c.top - 1] & 0x80, 0x80);
            }
        }
    }
}

TEST(CheckEquBigOne, LooksAtEveryByteOfItsLength) {
    struct Case {
        Bytes datum;
        U16 len;
        U8 expected;
    };
    const Case cases[] = {{{0x01, 0x00, 0x00}, 3, 0},
                          {{0x01, 0x00, 0x01}, 3, 1},
                          {{0x00, 0x01}, 2, 1},
                          {{0x01, 0xFF}, 1, 0},
                          {{0x03}, 1, 1},
                          {Bytes(255, 0), 255, 1}};
    for (const Case& c : cases) {
        Bytes d = c.datum;
        EXPECT_EQ(check_equ_big_one(d.data(), c.len), c.expected);
    }
    // Long values, also beyond 255 bytes: every byte up to the length counts.
    for (U16 len : {255, 256, 300}) {
        Bytes one(len, 0);
        one[0] = 1;
        EXPECT_EQ(check_equ_big_one(one.data(), len), 0) << len;
        one[len - 1] = 1;
        EXPECT_EQ(check_equ_big_one(one.data(), len), 1) << len;
    }
}

TEST_F(PrimeSearch, ResidueTableHoldsTheUpperPartModuloEachPrime) {
    for (size_t len : {5u, 6u, 7u, 8u, 9u, 12u, 33u, 64u, 128u, 129u, 768u}) {
        Bytes a = to_bytes(rnd.exact_bits(len * 8), len);
        Bytes buf(PAIRLOOM_PRIME_COUNT, 0xEE);
        rsa_div_prime_table(a.data(), len, buf.data());
        const mpz_class upper = from_bytes(a) >> 32;
        for (size_t i = 0; i < PAIRLOOM_PRIME_COUNT; i++) {
            EXPECT_EQ(buf[i], mpz_class(upper % PrimeTable[i]).get_ui())
                << "length " << len << ", prime " << int(PrimeTable[i]);
        }
        EXPECT_EQ(NORVA_SAE->SAECR, 0u) << "byte order restored for the trial division";
    }
}

TEST_F(PrimeSearch, ResidueTableAndFermatRegisterSequences) {
    using W = kelvo::sae::RegisterWrite;
    model().set_write_log(true);
    // 13 bytes: an upper part of 9 bytes, three words; the divider's byte order set around the
    // 53 divisions, then the saved SAECR written back.
    Bytes a = to_bytes(rnd.exact_bits(104), 13), buf(PAIRLOOM_PRIME_COUNT);
    model().clear_write_log();
    rsa_div_prime_table(a.data(), 13, buf.data());
    std::vector<W> expected = {{SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR},
                               {SAE_CR_OFFSET, SAE_CR_BYTE_SWAP},
                               {SAE_GPR3_OFFSET, 3},
                               {SAE_GPR2_OFFSET, 0}};
    expected.insert(expected.end(), PAIRLOOM_PRIME_COUNT, W{SAE_GPR0_OFFSET, SAE_CMD_DIV});
    expected.push_back({SAE_CR_OFFSET, 0});
    EXPECT_EQ(model().write_log(), expected);

    // Fermat on a 100-bit candidate: pre-computation, then the exponentiation with n - 1.
    mpz_class n;
    mpz_nextprime(n.get_mpz_t(), rnd.exact_bits(100).get_mpz_t());
    ASSERT_EQ(oracle::bitlen(n), 100u);
    rsa_init();
    Bytes nb = bytes_of(n);
    model().clear_write_log();
    EXPECT_EQ(fermat_test(nb.data(), nb.size(), 100), 0);
    expected = {{SAE_GPR3_OFFSET, 100},
                {SAE_GPR2_OFFSET, 0},
                {SAE_GPR0_OFFSET, PKA_CMD_MGMR_CALC},
                {SAE_GPR3_OFFSET, 100},
                {SAE_GPR2_OFFSET, 0},
                {SAE_GPR5_OFFSET, 100},
                {SAE_GPR4_OFFSET, 0},
                {SAE_GPR0_OFFSET, PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN}};
    EXPECT_EQ(model().write_log(), expected);
}

TEST(PrimeTableData, IsTheOddPrimesBelow256) {
    std::vector<unsigned> expected;
    for (unsigned n = 3; n < 256; n += 2) {
        if (mpz_probab_prime_p(mpz_class(n).get_mpz_t(), 25)) {
            expected.push_back(n);
        }
    }
    ASSERT_EQ(expected.size(), size_t{PAIRLOOM_PRIME_COUNT});
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(PrimeTable[i], expected[i]);
    }
}

TEST_F(PrimeSearch, FermatPassesPrimesAndCarmichaelsAndRejectsOtherComposites) {
    for (unsigned bits : {64u, 65u, 200u, 512u, 1024u}) {
        mpz_class p;
        mpz_nextprime(p.get_mpz_t(), rnd.exact_bits(bits).get_mpz_t());
        EXPECT_EQ(fermat(p), 0) << "prime of " << bits << " bits";
        mpz_class q;
        mpz_nextprime(q.get_mpz_t(), rnd.exact_bits(bits).get_mpz_t());
        EXPECT_EQ(fermat(p * q), 1) << "product of two primes of " << bits << " bits";
        EXPECT_EQ(fermat(p * 257), 1);
    }
    for (const mpz_class& c : chernick_carmichaels(1000000, 3)) {
        EXPECT_EQ(fermat(c), 0) << "Carmichael " << c.get_str();
    }
}

TEST_F(PrimeSearch, MillerRabinWithoutRoundsTouchesNoEngine) {
    model().reset_counts();
    const uint64_t clears = model().counts().clears;
    EXPECT_EQ(miller_rabin(mpz_class("1000000007"), 0), MR_NO_ROUNDS);
    EXPECT_EQ(model().counts().pka_total(), 0u);
    EXPECT_EQ(model().counts().clears, clears);
}

TEST_F(PrimeSearch, MillerRabinPassesPrimesWhateverTheirPowerOfTwo) {
    // n = 3 mod 4 (one step), and n - 1 with 2^2 to 2^60 as a factor.
    for (unsigned s : {1u, 2u, 3u, 8u, 31u, 32u, 33u, 48u, 200u}) {
        for (unsigned bits : {64u, 256u, 1024u}) {
            // Enough odd k to find a prime among; the long chains only at 256 bits, where their
            // hundreds of exponentiations stay cheap.
            if (s + 16 > bits || (s > 64 && bits != 256)) {
                continue;
            }
            const mpz_class n = prime_with_two_power(rnd, bits, s);
            EXPECT_EQ(miller_rabin(n), MR_PROBABLY_PRIME) << "2^" << s << " | n - 1, " << bits;
        }
    }
    EXPECT_EQ(miller_rabin(mpz_class("1000000007")), MR_PROBABLY_PRIME);
}

TEST_F(PrimeSearch, MillerRabinRejectsCarmichaelsAndStrongPseudoprimes) {
    std::vector<mpz_class> composites = chernick_carmichaels(1, 2); // 1729, 294409
    for (const mpz_class& c : chernick_carmichaels(1000000, 3)) {
        composites.push_back(c);
    }
    composites.push_back(mpz_class("561"));
    composites.push_back(mpz_class("41041"));
    for (const char* s : kStrongPseudoprimes) {
        const mpz_class n(s);
        for (unsigned long b : {2ul, 3ul, 5ul, 7ul}) {
            ASSERT_TRUE(strong_probable_prime(n, b)) << s << " to base " << b;
        }
        composites.push_back(n);
    }
    for (const mpz_class& n : composites) {
        ASSERT_EQ(mpz_probab_prime_p(n.get_mpz_t(), 30), 0) << n.get_str();
        EXPECT_EQ(miller_rabin(n), MR_COMPOSITE) << n.get_str();
    }
}

// Random draws that give the base `base` (one byte, the rest zero) for the first `count` draws and
// `after` from then on.
void bases_from_rng(U8 base, uint64_t count, U8 after) {
    auto draws = std::make_shared<uint64_t>(0);
    kelvo::rng::set_source([=](uint8_t* buf, std::size_t len) {
        std::fill(buf, buf + len, 0);
        buf[0] = ++*draws <= count ? base : after;
    });
}

TEST_F(PrimeSearch, MillerRabinRunsExactlyTheRoundsAskedForBeyond255) {
    // 121 passes every round to base 3 and fails to base 5: a round beyond those asked for shows.
    const mpz_class n = 121;
    ASSERT_TRUE(strong_probable_prime(n, 3));
    ASSERT_FALSE(strong_probable_prime(n, 5));
    for (U16 rounds : {1, 255, 256, 300}) {
        bases_from_rng(3, rounds, 5);
        kelvo::rng::reset_counts();
        EXPECT_EQ(miller_rabin(n, rounds), MR_PROBABLY_PRIME) << rounds << " rounds";
        EXPECT_EQ(kelvo::rng::draw_calls(), rounds);
    }
}

TEST_F(PrimeSearch, MillerRabinRegisterSequenceOfOneRound) {
    // n = 3 mod 4 (one halving) and the base 9, a square: y = 9^((n - 1) / 2) = 1 at the first
    // compare.
    mpz_class n = rnd.exact_bits(64) | 3;
    while (!mpz_probab_prime_p(n.get_mpz_t(), 30)) {
        n += 4;
    }
    ASSERT_EQ(oracle::bitlen(n), 64u);
    const unsigned qbits = oracle::bitlen((n - 1) / 2);
    bases_from_rng(9, 1, 9);
    using W = kelvo::sae::RegisterWrite;
    const W clear = {SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR};
    // clang-format off
    const std::vector<W> expected = {
        // Set-up: n - 1 halved once over its 8 bytes.
        clear, {SAE_GPR2_OFFSET, 0}, {SAE_GPR3_OFFSET, 64}, {SAE_GPR0_OFFSET, PKA_CMD_RSHIFT},
        // The base: drawn into B, reduced modulo n - 1.
        clear, {SAE_GPR2_OFFSET, 0}, {SAE_GPR3_OFFSET, 64}, {SAE_GPR0_OFFSET, PKA_CMD_MOD},
        // y = base^q mod n after the pre-computation for n.
        clear, {SAE_GPR3_OFFSET, 64}, {SAE_GPR2_OFFSET, 0}, {SAE_GPR0_OFFSET, PKA_CMD_MGMR_CALC},
        {SAE_GPR3_OFFSET, 64}, {SAE_GPR2_OFFSET, 0}, {SAE_GPR5_OFFSET, qbits}, {SAE_GPR4_OFFSET, 0},
        {SAE_GPR0_OFFSET, PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN},
        // y = 1: the round passes at its first compare, over 8 bytes and one bit.
        {SAE_GPR2_OFFSET, 0}, {SAE_GPR3_OFFSET, 65}, {SAE_GPR0_OFFSET, PKA_CMD_CMP}};
    // clang-format on
    model().set_write_log(true);
    EXPECT_EQ(miller_rabin(n, 1), MR_PROBABLY_PRIME);
    EXPECT_EQ(model().write_log(), expected);
}

// ---- the search's internals, with a scripted random source ------------------------------------

// The first draw gives `first` (bytelen bytes); later ones come from a seeded stream.
void candidate_then_stream(const mpz_class& first, std::size_t bytelen, uint64_t seed) {
    auto stream = std::make_shared<std::mt19937_64>(seed);
    auto drawn = std::make_shared<bool>(false);
    const Bytes scripted = to_bytes(first, bytelen);
    kelvo::rng::set_source([=](uint8_t* buf, std::size_t len) {
        if (!*drawn) {
            *drawn = true;
            ASSERT_EQ(len, scripted.size()) << "the candidate is drawn first";
            std::copy(scripted.begin(), scripted.end(), buf);
            return;
        }
        for (std::size_t i = 0; i < len; ++i) {
            buf[i] = static_cast<uint8_t>((*stream)() >> 56);
        }
    });
}

// What the engine holds when an exponentiation starts, seen through the model's command hook.
struct Exponentiation {
    mpz_class n, e;
    Bytes a_area; // all of PKA_A_AREA
};

class PrimeSearchInside : public PrimeSearch {
protected:
    std::vector<Exponentiation> exps;
    void SetUp() override {
        PrimeSearch::SetUp();
        model().set_command_hook([this](uint32_t command) {
            if (command != (PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN)) {
                return;
            }
            auto& m = model();
            const unsigned bits = (m.peek_register(SAE_GPR2_OFFSET) & 0xFF) * 256 +
                                  (m.peek_register(SAE_GPR3_OFFSET) & 0xFF);
            const unsigned ebits = (m.peek_register(SAE_GPR4_OFFSET) & 0xFF) * 256 +
                                   (m.peek_register(SAE_GPR5_OFFSET) & 0xFF);
            const uint8_t* ram = m.memory();
            exps.push_back({from_bytes(ram + PKA_N_OFFSET, oracle::bytes_of_bits(bits)),
                            from_bytes(ram + PKA_E_OFFSET, oracle::bytes_of_bits(ebits)),
                            Bytes(ram + PKA_A_OFFSET, ram + PKA_A_OFFSET + PKA_A_SIZE)});
        });
    }
    void TearDown() override {
        model().set_command_hook(nullptr);
        PrimeSearch::TearDown();
    }
    // An odd value of `bits` bits with its two top bits set (a candidate as the search forms it)
    // that is a multiple of m.
    mpz_class candidate_multiple_of(unsigned bits, unsigned long m) {
        mpz_class v = rnd.exact_bits(bits) | (mpz_class(3) << (bits - 2)) | 1;
        v += (m - mpz_class(v % m).get_ui()) % m;
        if (mpz_even_p(v.get_mpz_t())) {
            v += m;
        }
        return v;
    }
};

constexpr unsigned long kTablePrimeProduct = 3ul * 5 * 7 * 11 * 13 * 17 * 19 * 23;

TEST_F(PrimeSearchInside, CandidateDivisibleByATablePrimeReachesNoExponentiation) {
    for (unsigned long factor : {3ul, 251ul, 3ul * 251}) {
        for (unsigned bits : {64u, 200u}) {
            exps.clear();
            const mpz_class first = candidate_multiple_of(bits, factor);
            candidate_then_stream(first, oracle::bytes_of_bits(bits), bits + factor);
            Bytes prime(oracle::bytes_of_bits(bits));
            const auto within = prime_search_budget(bits);
            rsa_get_prime(prime.data(), bits);
            EXPECT_TRUE(mpz_probab_prime_p(from_bytes(prime).get_mpz_t(), 30));
            ASSERT_FALSE(exps.empty());
            mpz_class table_product = 1;
            for (unsigned i = 0; i < PAIRLOOM_PRIME_COUNT; ++i) {
                table_product *= PrimeTable[i];
            }
            for (const Exponentiation& x : exps) {
                EXPECT_NE(x.n, first) << "the scripted multiple of " << factor << " was tested";
                mpz_class g;
                mpz_gcd(g.get_mpz_t(), x.n.get_mpz_t(), table_product.get_mpz_t());
                EXPECT_EQ(g, 1) << "an exponentiation modulo a multiple of " << g.get_str();
            }
        }
    }
}

TEST_F(PrimeSearchInside, APrimeCostsExactlyTheMillerRabinRounds) {
    for (unsigned bits : {64u, 256u, 512u}) {
        // A prime with n = 3 mod 4: every round is one exponentiation (steps 10 and 11 decide).
        mpz_class p = rnd.exact_bits(bits) | (mpz_class(3) << (bits - 2)) | 3;
        while (!mpz_probab_prime_p(p.get_mpz_t(), 30)) {
            p += 4;
        }
        ASSERT_EQ(oracle::bitlen(p), bits);
        exps.clear();
        candidate_then_stream(p, oracle::bytes_of_bits(bits), bits);
        kelvo::rng::reset_counts();
        model().reset_counts();
        Bytes prime(oracle::bytes_of_bits(bits));
        const auto within = prime_search_budget(bits);
        rsa_get_prime(prime.data(), bits);
        ASSERT_EQ(from_bytes(prime), p) << "the first candidate is the prime";
        // One Fermat exponentiation, then one base draw, reduction, pre-computation and
        // exponentiation per round.
        const uint64_t rounds = PAIRLOOM_MR_ROUNDS;
        EXPECT_EQ(kelvo::rng::draw_calls(), 1 + rounds) << bits;
        EXPECT_EQ(model().counts().of(PKA_CMD_MOD), rounds);
        EXPECT_EQ(model().counts().of(PKA_CMD_MGMR_CALC), 1 + rounds);
        EXPECT_EQ(model().counts().of(PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN), 1 + rounds);
        ASSERT_EQ(exps.size(), 1 + rounds);
        EXPECT_EQ(exps[0].e, p - 1) << "the Fermat exponent first";
        for (std::size_t i = 1; i < exps.size(); ++i) {
            EXPECT_EQ(exps[i].n, p);
            EXPECT_EQ(exps[i].e, (p - 1) / 2) << "round " << i;
        }
    }
}

TEST_F(PrimeSearchInside, AtTheFermatExponentiationTheOperandAreaHoldsTheBaseAndNothingElse) {
    // The first candidate passes the trial division but not Fermat (two primes of 40 bits), so
    // the next ones run on an engine that has already done Fermat and Miller-Rabin work.
    for (unsigned bits : {80u, 160u}) {
        mpz_class a, b;
        do {
            mpz_nextprime(a.get_mpz_t(), rnd.exact_bits(bits / 2).get_mpz_t());
            mpz_nextprime(b.get_mpz_t(), rnd.exact_bits(bits / 2).get_mpz_t());
        } while (oracle::bitlen(a * b) != bits ||
                 !mpz_tstbit(mpz_class(a * b).get_mpz_t(), bits - 2));
        exps.clear();
        candidate_then_stream(a * b, oracle::bytes_of_bits(bits), bits);
        Bytes prime(oracle::bytes_of_bits(bits));
        const auto within = prime_search_budget(bits);
        rsa_get_prime(prime.data(), bits);
        unsigned fermats = 0;
        for (const Exponentiation& x : exps) {
            if (x.e != x.n - 1) {
                continue; // a Miller-Rabin exponentiation
            }
            ++fermats;
            EXPECT_EQ(from_bytes(x.a_area.data(), 4), 223092870u) << "the Fermat base";
            EXPECT_EQ(from_bytes(x.a_area.data() + 4, x.a_area.size() - 4), 0)
                << "PKA_A_AREA holds more than the base at the Fermat test of " << x.n.get_str();
        }
        EXPECT_GE(fermats, 2u) << "the composite and the prime at least";
        EXPECT_EQ(exps.front().n, a * b);
    }
}

// OpenSSL's own primality test as the independent judge of the search's results.
bool openssl_says_prime(const Bytes& le) {
    Bytes be(le.rbegin(), le.rend());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
        BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr), BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    return BN_check_prime(bn.get(), ctx.get(), nullptr) == 1;
}

// The work of the trial division tells nothing of the prime found: every candidate, whichever
// table prime divides it, takes one division by each of the 53, seen through the model's command
// hook and its command counts.
TEST_F(PrimeSearch, EveryCandidateTakesOneDivisionByEachTablePrime) {
    for (unsigned bits : {64u, 65u, 72u, 100u, 200u, 512u, 1024u}) {
        const std::string what = std::to_string(bits) + " bits";
        model().reset_counts();
        const trial_division::Log log(model());
        Bytes prime(oracle::bytes_of_bits(bits));
        {
            const auto within = prime_search_budget(bits);
            rsa_get_prime(prime.data(), bits);
        }
        EXPECT_TRUE(openssl_says_prime(prime)) << what;
        const unsigned divisible =
            trial_division::expect_the_same_work_for_every_candidate(log, model().counts(), what);
        EXPECT_GT(divisible, 0u) << what << ": no candidate was divisible by a table prime";
        ASSERT_FALSE(log.candidates().empty());
        // The last candidate is the prime: no table prime divides it.
        for (const trial_division::Division& d : log.candidates().back()) {
            EXPECT_FALSE(d.divides()) << what << ": the prime divisible by " << d.divisor;
        }
    }
}

TEST_F(PrimeSearch, GetPrimeGivesPrimesOfExactlyTheLengthWithTwoTopBits) {
    for (U16 bits : {64,  65,  66,  71,  72,  73,  100, 127, 128,  129,  255,
                     256, 257, 384, 511, 512, 513, 515, 768, 1000, 1023, 1024}) {
        const size_t len = oracle::bytes_of_bits(bits);
        Bytes prime(len + 8, 0xEE); // bytes beyond the length must stay untouched
        const auto within = prime_search_budget(bits);
        rsa_get_prime(prime.data(), bits);
        EXPECT_EQ(Bytes(prime.begin() + len, prime.end()), Bytes(8, 0xEE));
        prime.resize(len);
        const mpz_class p = from_bytes(prime);
        EXPECT_EQ(oracle::bitlen(p), bits);
        EXPECT_TRUE(mpz_tstbit(p.get_mpz_t(), bits - 1) && mpz_tstbit(p.get_mpz_t(), bits - 2))
            << "two top bits set, " << bits;
        EXPECT_TRUE(mpz_odd_p(p.get_mpz_t()));
        for (unsigned f = 2; f <= 251; f++) {
            EXPECT_EQ(mpz_divisible_ui_p(p.get_mpz_t(), f), 0) << bits << " bits, factor " << f;
        }
        EXPECT_TRUE(openssl_says_prime(prime)) << bits << " bits: " << p.get_str(16);
    }
}

} // namespace
