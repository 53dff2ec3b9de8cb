// The four reductions against GMP and against each other: random a and p over many lengths,
// zero-padded operands, a = p, a just below 2^(2k), the short paths, and rsa_mod3 fed with the
// Montgomery parameters the engine model computes for p.
#include <gtest/gtest.h>

#include <vector>

#include "Pkarith.h"
#include "bigint_oracle.h"
#include "pka_fixture.h"

using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

class Reduction : public PkaTest {
protected:
    oracle::Random rnd{7919};

    static Bytes montgomery(const mpz_class& p) {
        const Bytes P = to_bytes(p, oracle::bytes_of_bits(oracle::bitlen(p)));
        return kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
    }
};

// Modulus bit lengths: a byte, the edges around whole bytes and words, key halves, the maximum.
const std::vector<unsigned> kPBits = {2,  3,  7,   8,   9,   15,  16,   24,   25,   31,   32,  33,
                                      64, 65, 127, 128, 250, 512, 1023, 1024, 1536, 2047, 2048};

struct Operands {
    Bytes a, p;
    mpz_class av, pv;
};

// a and p with pad high-order zero bytes each.
Operands make(const mpz_class& a, const mpz_class& p, size_t pad) {
    return {to_bytes(a, oracle::bytes_of_bits(oracle::bitlen(a)) + pad),
            to_bytes(p, oracle::bytes_of_bits(oracle::bitlen(p)) + pad), a, p};
}

TEST_F(Reduction, Mod1MatchesGmpForAnyModulusAndLongDividends) {
    for (unsigned pbits : kPBits) {
        for (bool odd : {true, false}) {
            mpz_class p = rnd.exact_bits(pbits);
            odd ? mpz_setbit(p.get_mpz_t(), 0) : mpz_clrbit(p.get_mpz_t(), 0);
            for (unsigned abits : {pbits, pbits + 1, 2 * pbits, pbits + 8, pbits + 700}) {
                for (size_t pad : {0u, 3u}) {
                    Operands o = make(rnd.exact_bits(abits), p, pad);
                    Bytes out(o.p.size(), 0xEE);
                    const U16 len =
                        rsa_mod1(o.a.data(), o.a.size(), o.p.data(), o.p.size(), out.data());
                    const mpz_class r = o.av % o.pv;
                    // The main path writes the caller's p length; a <= p only a's significant
                    // bytes.
                    const size_t written =
                        o.av > o.pv ? out.size() : oracle::bytes_of_bits(oracle::bitlen(o.av));
                    ASSERT_EQ(from_bytes(out.data(), written), r)
                        << "p bits " << pbits << ", a bits " << abits << ", pad " << pad;
                    EXPECT_EQ(len, oracle::bytes_of_bits(oracle::bitlen(r)));
                }
            }
        }
    }
}

TEST_F(Reduction, Mod1ShortPathsAndSmallModuli) {
    // a < p: a's significant bytes copied; a = p: p's significant length of zeros, result 0.
    Bytes a = {0x34, 0x12, 0x00}, p = {0x00, 0x00, 0x01, 0x00}, out(4, 0xEE);
    EXPECT_EQ(rsa_mod1(a.data(), 3, p.data(), 4, out.data()), 2);
    EXPECT_EQ(out, (Bytes{0x34, 0x12, 0xEE, 0xEE}));
    Bytes same = {0x00, 0x00, 0x01, 0x00};
    out.assign(4, 0xEE);
    EXPECT_EQ(rsa_mod1(same.data(), 4, p.data(), 4, out.data()), 0);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x00, 0xEE}));
    // a < p with out = a: nothing moves.
    EXPECT_EQ(rsa_mod1(a.data(), 3, p.data(), 4, a.data()), 2);
    EXPECT_EQ(a, (Bytes{0x34, 0x12, 0x00}));

    // p = 7, a = 0x0F: the remainder passes (p - 1) / 2 before a one bit comes in.
    Bytes seven = {7}, fifteen = {0x0F}, r(1, 0xEE);
    EXPECT_EQ(rsa_mod1(fifteen.data(), 1, seven.data(), 1, r.data()), 1);
    EXPECT_EQ(r[0], 1);
    // One-byte p whose top byte is shorter than a's: an empty window, every bit shifted in.
    Bytes three = {3}, big = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rsa_mod1(big.data(), 3, three.data(), 1, r.data()), 0);
    EXPECT_EQ(r[0], 0);
}

TEST_F(Reduction, Mod1TakesADividendAtItsLengthLimit) {
    // a 8190 bytes longer than p: the bit counter's last value.
    const mpz_class p = rnd.odd_exact_bits(16);
    Operands o = make(rnd.exact_bits((8190 + 2) * 8), p, 0);
    Bytes out(2);
    rsa_mod1(o.a.data(), o.a.size(), o.p.data(), o.p.size(), out.data());
    EXPECT_EQ(from_bytes(out), o.av % o.pv);
}

TEST_F(Reduction, Mod0MatchesGmpAndReturnsPLength) {
    for (unsigned pbits : kPBits) {
        const mpz_class p = rnd.exact_bits(pbits);
        // The engine reduces at most twice the modulus's bit length in one command.
        for (unsigned abits : {1u, pbits, pbits + 1, 2 * pbits}) {
            for (size_t pad : {0u, 2u}) {
                if (oracle::bytes_of_bits(abits) + pad > 2048) {
                    continue; // a fills PKA_B_AREA already
                }
                Operands o = make(rnd.exact_bits(abits), p, pad);
                Bytes out(o.p.size(), 0xEE);
                EXPECT_EQ(rsa_mod0(o.a.data(), o.a.size(), o.p.data(), o.p.size(), out.data()),
                          o.p.size());
                EXPECT_EQ(from_bytes(out), o.av % o.pv) << pbits << " " << abits;
            }
        }
    }
}

// rsa_mod2 and rsa_mod3 take odd moduli (their Montgomery multiply needs one) and a of at most
// twice p's bit length; both must agree with GMP and with rsa_mod1.
TEST_F(Reduction, Mod2AndMod3AgreeWithGmpAndMod1) {
    for (unsigned pbits : kPBits) {
        const mpz_class p = rnd.odd_exact_bits(pbits);
        const mpz_class top = (mpz_class(1) << (2 * pbits)) - 1;
        const std::vector<mpz_class> dividends = {p,
                                                  p + 1,
                                                  top,
                                                  top - rnd.below(p),
                                                  rnd.exact_bits(2 * pbits),
                                                  rnd.exact_bits(pbits + 1),
                                                  2 * p - 1};
        for (const mpz_class& a : dividends) {
            for (size_t pad : {0u, 1u, 4u}) {
                Operands o = make(a, p, pad);
                Bytes H = montgomery(p);
                Bytes out1(o.p.size(), 0xEE), out2(o.p.size(), 0xEE), out3(o.p.size(), 0xEE);
                const U16 l1 =
                    rsa_mod1(o.a.data(), o.a.size(), o.p.data(), o.p.size(), out1.data());
                const U16 l2 =
                    rsa_mod2(o.a.data(), o.a.size(), o.p.data(), o.p.size(), out2.data());
                const U16 l3 =
                    rsa_mod3(o.a.data(), o.a.size(), o.p.data(), o.p.size(), H.data(), out3.data());
                const mpz_class r = a % p;
                ASSERT_EQ(from_bytes(out2), r) << "mod2, p bits " << pbits << " pad " << pad;
                ASSERT_EQ(from_bytes(out3), r) << "mod3, p bits " << pbits << " pad " << pad;
                if (a != p) { // a = p: rsa_mod1 zeroes only p's significant bytes
                    EXPECT_EQ(out2, out1);
                    EXPECT_EQ(out3, out1);
                }
                EXPECT_EQ(l2, l1);
                EXPECT_EQ(l3, l1);
            }
        }
    }
}

// The promise of rsa_mod2 and rsa_mod3: a, p and H are only read (out, which must overlap none of
// them, is the only scratch), so a caller may keep using them, and several reductions by one p
// give the same results.
TEST_F(Reduction, Mod2AndMod3OnlyReadTheirInputs) {
    for (unsigned pbits : {9u, 64u, 250u, 1024u}) {
        const mpz_class p = rnd.odd_exact_bits(pbits);
        for (const mpz_class& a : {rnd.exact_bits(2 * pbits), mpz_class(p + 1)}) {
            Operands o = make(a, p, 1);
            const Bytes H = montgomery(p);
            Bytes a_copy = o.a, p_copy = o.p, h_copy = H;
            for (bool with_h : {false, true}) {
                for (int round = 0; round < 2; ++round) {
                    Bytes out(o.p.size(), 0xEE);
                    if (with_h) {
                        rsa_mod3(a_copy.data(), a_copy.size(), p_copy.data(), p_copy.size(),
                                 h_copy.data(), out.data());
                    } else {
                        rsa_mod2(a_copy.data(), a_copy.size(), p_copy.data(), p_copy.size(),
                                 out.data());
                    }
                    EXPECT_EQ(from_bytes(out), a % p) << pbits << (with_h ? " mod3" : " mod2");
                    EXPECT_EQ(a_copy, o.a) << "a written";
                    EXPECT_EQ(p_copy, o.p) << "p written";
                    EXPECT_EQ(h_copy, H) << "H written";
                }
            }
        }
    }
}

TEST_F(Reduction, Mod2ShortPathCopiesOnlyASignificantBytes) {
    Bytes a = {0x05, 0x00}, p = {0x07, 0x01}, out(2, 0xEE);
    EXPECT_EQ(rsa_mod2(a.data(), 2, p.data(), 2, out.data()), 1);
    EXPECT_EQ(out, (Bytes{0x05, 0xEE}));
    Bytes H = montgomery(from_bytes(p));
    out.assign(2, 0xEE);
    EXPECT_EQ(rsa_mod3(a.data(), 2, p.data(), 2, H.data(), out.data()), 1);
    EXPECT_EQ(out, (Bytes{0x05, 0xEE}));
}

} // namespace
