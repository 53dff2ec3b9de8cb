// Big-integer arithmetic of Pkarith against GMP: random operands over many lengths up to the
// limits the engine memory sets, zero-padded operands and the documented corner cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Pkarith.h"
#include "bigint_oracle.h"
#include "pka_fixture.h"

using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

// PkaTest powers the engine on before each test and reports every recorded contract breach after
// it, so a case passes only if the library's result matches the expected value and no engine rule
// was broken on the way. Operands therefore have to be legal as well as random: bases and factors
// below the modulus, minuends not below subtrahends.
class BigintArith : public PkaTest {
protected:
    // googletest builds a new fixture object per test, so each test starts this stream afresh and
    // its operands do not depend on which other tests ran. Within a test, an added or removed draw
    // changes every operand drawn after it.
    oracle::Random rnd{20261215};
};

// Moduli of every size class the operations meet: a byte, word edges, key sizes, the maximum.
const std::vector<unsigned> kModulusBits = {2,   8,   9,    17,   31,   32,   33,
                                            63,  64,  65,   100,  255,  256,  257,
                                            511, 512, 1000, 1024, 1536, 2047, 2048};

TEST_F(BigintArith, MexpMatchesGmpForOddModuliAndExponentsOfManyLengths) {
    for (unsigned nbits : kModulusBits) {
        const mpz_class n = rnd.odd_exact_bits(nbits < 2 ? 2 : nbits);
        const size_t nbytes = oracle::bytes_of_bits(nbits);
        // The exponent may be far shorter or far longer than the modulus: with a 2-bit modulus,
        // the last round still uses 2048 exponent bits.
        for (unsigned ebits : {1u, 2u, 17u, nbits, 2048u}) {
            // A base not below n is a breach, so it is drawn from [0, n); for n = 3 it can be 0, 1
            // or 2.
            const mpz_class a = rnd.below(n);
            const mpz_class e = rnd.exact_bits(ebits);
            Bytes A = to_bytes(a, nbytes), E = to_bytes(e, oracle::bytes_of_bits(ebits)),
                  N = to_bytes(n, nbytes), out(nbytes, 0xEE);
            ASSERT_EQ(rsa_mexp(A.data(), E.data(), N.data(), out.data(), ebits, nbits), RSASuccess);
            mpz_class expected;
            mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
            // All nbytes of out are read back, so any 0xEE filler the library failed to overwrite,
            // above a short result for instance, spoils the comparison.
            EXPECT_EQ(from_bytes(out), expected) << "n bits " << nbits << ", e bits " << ebits;
        }
    }
}

TEST_F(BigintArith, MexpTakesAnExponentLengthWithLeadingZeroBits) {
    // ebitlen 17 copies three bytes: the third carries the exponent's top bit.
    const mpz_class n = rnd.odd_exact_bits(512), a = rnd.below(n);
    const mpz_class e = 65537;
    Bytes A = to_bytes(a, 64), N = to_bytes(n, 64), out(64);
    Bytes E = {0x01, 0x00, 0x01, 0xFF}; // a byte beyond the length must not count
    rsa_mexp(A.data(), E.data(), N.data(), out.data(), 17, 512);
    mpz_class expected;
    mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
    EXPECT_EQ(from_bytes(out), expected);
    // A zero exponent written as 40 bits of zeros gives 1.
    Bytes zero(5, 0);
    rsa_mexp(A.data(), zero.data(), N.data(), out.data(), 40, 512);
    // out still holds the previous power at this point, so the 1 also proves that the 63 bytes
    // above it were rewritten with zeros.
    EXPECT_EQ(from_bytes(out), 1);
}

// The pairs reach the limit from unequal sides: 12280 and 8 bits take 1535 + 1 bytes, 100 and
// 12180 bits take 13 + 1523, both 1536.
TEST_F(BigintArith, MulMatchesGmpUpToTheAreaLimit) {
    // Sum of the byte lengths up to 1536, bit lengths not multiples of 8 included.
    const std::vector<std::pair<unsigned, unsigned>> sizes = {
        {1, 1},    {3, 9},       {8, 8},       {7, 64},      {512, 512}, {1024, 1024},
        {1023, 1}, {2048, 2048}, {4096, 2048}, {6000, 6280}, {12280, 8}, {100, 12180}};
    for (auto [abits, bbits] : sizes) {
        const mpz_class a = rnd.exact_bits(abits), b = rnd.exact_bits(bbits);
        Bytes A = to_bytes(a, oracle::bytes_of_bits(abits));
        Bytes B = to_bytes(b, oracle::bytes_of_bits(bbits));
        // The result takes the sum of the operands' byte lengths, not the length of the product.
        // For 1023 x 1 bits that is 128 + 1 = 129 bytes although the product fits in 128, so the
        // top byte has to be written as 0.
        Bytes out(A.size() + B.size(), 0xEE);
        rsa_mul(A.data(), B.data(), out.data(), abits, bbits);
        EXPECT_EQ(from_bytes(out), a * b) << abits << " x " << bbits;
    }
}

TEST_F(BigintArith, MulWritesTheFullByteLengthsAndZeroAboveTheProduct) {
    // abitlen 3, bbitlen 9: one and two bytes in, a 12-bit product, three bytes out, the last 0.
    Bytes A = {0x07}, B = {0xFF, 0x01}, out(3, 0xEE);
    rsa_mul(A.data(), B.data(), out.data(), 3, 9);
    EXPECT_EQ(out, (Bytes{0xF9, 0x0D, 0x00})); // 7 x 511 = 0xDF9
}

TEST_F(BigintArith, AddMatchesGmpWithCarriesAndZeroPadding) {
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {1, 1},   {1, 3},   {3, 1},     {4, 4},       {64, 64},
        {128, 1}, {1, 200}, {700, 699}, {1535, 1535}, {1535, 4}};
    for (auto [alen, blen] : sizes) {
        for (size_t pad : {0u, 2u}) { // operands given with high-order zero bytes
            // For 1535-byte operands the unpadded round needs exactly 1536 bytes and runs; two
            // padding bytes would make it 1538.
            if (std::max(alen, blen) + pad + 1 > 1536) {
                continue; // the sum's extra byte must stay inside PKA_A_AREA
            }
            const mpz_class a = rnd.exact_bits(alen * 8), b = rnd.exact_bits(blen * 8);
            const size_t abytes = alen + pad, bbytes = blen + pad;
            // The sum replaces the first operand, so A is sized for the longer operand plus a
            // carry byte, even where abytes is the shorter length. B needs no spare room.
            Bytes A = to_bytes(a, std::max(abytes, bbytes) + 1), B = to_bytes(b, bbytes);
            const U16 len = rsa_add(A.data(), abytes, B.data(), bbytes);
            const mpz_class sum = a + b;
            EXPECT_EQ(from_bytes(A), sum) << alen << " + " << blen;
            // The returned length counts significant bytes only. Two 4-byte operands with their
            // top bits set give a 33-bit sum, so 5 is expected with and without the padding.
            EXPECT_EQ(len, oracle::bytes_of_bits(oracle::bitlen(sum)));
        }
    }
}

TEST_F(BigintArith, SubMatchesGmpAndZeroesAboveTheDifference) {
    for (size_t alen : {1u, 2u, 5u, 64u, 256u, 1000u, 1536u}) {
        const mpz_class a = rnd.exact_bits(alen * 8);
        // Every b is at most a, as A < B would be a breach. The list covers a difference of 0, a
        // difference of 1 with nearly everything cancelling, and b = 0. The mpz_class casts give
        // all elements one type, since GMP's arithmetic operators return expression templates.
        for (const mpz_class& b :
             {mpz_class(a), mpz_class(a - 1), rnd.below(a), mpz_class(0), mpz_class(a >> 8)}) {
            Bytes A = to_bytes(a, alen), B = to_bytes(b, alen);
            const U16 len = rsa_sub(A.data(), alen, B.data(), alen);
            EXPECT_EQ(from_bytes(A), a - b) << alen;
            // Equal operands give length 0 and b = a - 1 gives length 1, however long the inputs
            // were.
            EXPECT_EQ(len, oracle::bytes_of_bits(oracle::bitlen(a - b)));
        }
    }
}

TEST_F(BigintArith, AddAndSubCornerCases) {
    Bytes a = {0xFF, 0x00};
    Bytes one = {0x01};
    // 0xFF + 1 = 0x100: the carry goes into a second byte that lies beyond both operand lengths
    // passed in.
    EXPECT_EQ(rsa_add(a.data(), 1, one.data(), 1), 2);
    EXPECT_EQ(a, (Bytes{0x00, 0x01}));

    Bytes b = {0x01, 0x00, 0x00, 0x00};
    Bytes c = {0x00, 0x00, 0x01};
    // Here the first operand is the shorter one: 1 + 0x010000 fills three bytes, and the spare
    // fourth stays 0.
    EXPECT_EQ(rsa_add(b.data(), 1, c.data(), 3), 3);
    EXPECT_EQ(b, (Bytes{0x01, 0x00, 0x01, 0x00}));

    Bytes d = {0x12, 0x34, 0x56}, e = {0x12, 0x34, 0x56};
    EXPECT_EQ(rsa_sub(d.data(), 3, e.data(), 3), 0);
    EXPECT_EQ(d, (Bytes{0, 0, 0}));
}

TEST_F(BigintArith, CompareIgnoresLeadingZeroBytes) {
    struct Case {
        Bytes a, b;
        U8 expected;
    };
    // An empty operand counts as zero. 256 against 255 has to be decided by the higher byte
    // although the low bytes order the other way, and 255 in three bytes is still less than 256 in
    // two. The last two cases differ only in the lowest byte.
    const Case cases[] = {{{0x05, 0x00}, {0x05}, RSA_CMP_EQUAL},
                          {{}, {0x00, 0x00}, RSA_CMP_EQUAL},
                          {{0x00, 0x01}, {0xFF}, RSA_CMP_GREATER},
                          {{0xFF, 0x00, 0x00}, {0x00, 0x01}, RSA_CMP_LESS},
                          {{0x01, 0x02, 0x03}, {0x02, 0x02, 0x03}, RSA_CMP_LESS},
                          {{0x03, 0x02, 0x03, 0x00}, {0x02, 0x02, 0x03}, RSA_CMP_GREATER}};
    for (const Case& c : cases) {
        Bytes a = c.a, b = c.b;
        EXPECT_EQ(rsa_compare(a.data(), a.size(), b.data(), b.size()), c.expected);
    }
    for (size_t len : {1u, 7u, 300u}) {
        const mpz_class x = rnd.exact_bits(len * 8), y = rnd.exact_bits(len * 8);
        // Both values have the same bit length but X carries three extra zero bytes, so the buffer
        // lengths say nothing about the order.
        Bytes X = to_bytes(x, len + 3), Y = to_bytes(y, len);
        const int gmp = cmp(x, y);
        EXPECT_EQ(rsa_compare(X.data(), X.size(), Y.data(), Y.size()),
                  gmp == 0 ? RSA_CMP_EQUAL : (gmp > 0 ? RSA_CMP_GREATER : RSA_CMP_LESS));
    }
}

TEST_F(BigintArith, ModMulMatchesGmp) {
    for (unsigned nbits : kModulusBits) {
        const mpz_class n = rnd.odd_exact_bits(nbits < 2 ? 2 : nbits);
        const size_t nbytes = oracle::bytes_of_bits(nbits);
        for (int i = 0; i < 3; i++) {
            // The first round uses n - 1, the largest factor allowed; its product with a nonzero b
            // reduces to n - b.
            const mpz_class a = i == 0 ? mpz_class(n - 1) : rnd.below(n), b = rnd.below(n);
            Bytes A = to_bytes(a, nbytes), B = to_bytes(b, nbytes), N = to_bytes(n, nbytes),
                  out(nbytes, 0xEE);
            rsa_mod_mul(A.data(), B.data(), N.data(), out.data(), nbits);
            EXPECT_EQ(from_bytes(out), a * b % n) << nbits;
        }
    }
}

TEST_F(BigintArith, ModDivGivesRemainderAndQuotientForEveryLengthClass) {
    // Lengths 1 to 9 meet every remainder modulo the divisor's 4 bytes, and the shortest include
    // dividends below the divisor, where the quotient is 0 and the remainder is the dividend
    // itself.
    for (size_t dlen : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 63u, 64u, 129u, 256u, 761u, 764u}) {
        for (uint32_t divisor : {1u, 3u, 251u, 0x10000u, 0xFFFFFFFFu, 0x80000001u}) {
            const mpz_class a = rnd.exact_bits(dlen * 8);
            Bytes D = to_bytes(a, dlen), V = to_bytes(divisor, 4);
            Bytes quotient(dlen, 0xEE), rem(4, 0xEE);
            rsa_mod_div(1, D.data(), dlen, V.data(), quotient.data(), rem.data());
            EXPECT_EQ(from_bytes(rem), a % divisor) << dlen << " / " << divisor;
            EXPECT_EQ(from_bytes(quotient), a / divisor) << dlen << " / " << divisor;
        }
    }
    // A PKA command needs SAECR bits 4 and 5 clear, so a byte order left over from the division
    // would turn the next one into a breach.
    EXPECT_EQ(NORVA_SAE->SAECR, 0u) << "the division restores the byte order";
}

TEST_F(BigintArith, ModDivWithoutNeedResultWritesOnlyTheRemainder) {
    // Only the value 1 asks for the quotient; 2 stands for the other nonzero values and must leave
    // the buffer alone just as 0 does.
    for (U8 need : {0, 2}) {
        Bytes D = {0x10, 0x32, 0x54, 0x76, 0x98}, V = {7, 0, 0, 0};
        Bytes quotient(5, 0xEE), rem(4, 0xEE);
        rsa_mod_div(need, D.data(), 5, V.data(), quotient.data(), rem.data());
        EXPECT_EQ(from_bytes(rem), from_bytes(D) % 7);
        EXPECT_EQ(quotient, Bytes(5, 0xEE));
    }
}

TEST_F(BigintArith, ModInvMatchesGmpOrReportsNoInverse) {
    for (unsigned nbits : kModulusBits) {
        // Odd and even moduli: key generation inverts modulo phi and p - 1.
        for (bool odd : {true, false}) {
            // The floor of 2 bits matters for the even case: clearing bit 0 of a 1-bit value would
            // give a zero modulus, which is a breach.
            mpz_class n = rnd.exact_bits(nbits < 2 ? 2 : nbits);
            if (odd) {
                mpz_setbit(n.get_mpz_t(), 0);
            } else {
                mpz_clrbit(n.get_mpz_t(), 0);
            }
            const size_t nbytes = oracle::bytes_of_bits(nbits);
            // Operands in buffers of several lengths, their values below n: an operand not
            // below the modulus is a caller error the engine model reports.
            for (unsigned abits : {1u, 16u, nbits, 2400u}) {
                // abits sets the buffer length while the reduction keeps the value below n. With
                // 2400 bits, A is 300 bytes long and mostly high-order zeros for a small modulus.
                const mpz_class a = rnd.exact_bits(abits) % n;
                Bytes A = to_bytes(a, oracle::bytes_of_bits(abits)), N = to_bytes(n, nbytes);
                Bytes out(nbytes, 0xEE);
                mpz_class expected;
                // An even n with an even a shares the factor 2 and has no inverse, so the random
                // rounds reach the failing branch too.
                const bool exists =
                    n > 1 && mpz_invert(expected.get_mpz_t(), a.get_mpz_t(), n.get_mpz_t()) != 0;
                const U8 r = rsa_mod_inv(A.data(), N.data(), out.data(), abits, nbits);
                if (exists) {
                    EXPECT_EQ(r, RSASuccess);
                    EXPECT_EQ(from_bytes(out), expected) << nbits << " " << abits;
                } else {
                    EXPECT_EQ(r, ModInvNotExsited);
                    EXPECT_EQ(out, Bytes(nbytes, 0xEE)) << "out untouched";
                }
            }
        }
    }
    // A fixed case without an inverse, whatever the random rounds draw: gcd(2, 4) = 2. The lengths
    // 2 and 3 are the exact bit lengths of the two values.
    Bytes two = {2}, four = {4}, out = {0xEE};
    EXPECT_EQ(rsa_mod_inv(two.data(), four.data(), out.data(), 2, 3), ModInvNotExsited);
    EXPECT_EQ(out[0], 0xEE);
}

TEST_F(BigintArith, AddOneCarriesIntoTheExtraByte) {
    struct Case {
        Bytes in;
        U16 len;
        Bytes out;
        U16 result;
    };
    // len leaves out the spare byte that takes the carry: 0xFFFF + 1 returns 3. Without a carry
    // out, len comes back untrimmed, so 0x00FE in two bytes returns 2 although its top byte is
    // zero, unlike the length from rsa_add. Length 0 counts as the value zero and grows to one
    // byte.
    const Case cases[] = {{{0xFF, 0xFF, 0x00}, 2, {0x00, 0x00, 0x01}, 3},
                          {{0xFE, 0x00, 0x00}, 2, {0xFF, 0x00, 0x00}, 2},
                          {{0x00}, 0, {0x01}, 1},
                          {{0xFF, 0x12, 0x00}, 2, {0x00, 0x13, 0x00}, 2}};
    for (const Case& c : cases) {
        Bytes a = c.in;
        EXPECT_EQ(rsa_bigint_add_one(a.data(), c.len), c.result);
        EXPECT_EQ(a, c.out);
    }
}

} // namespace
