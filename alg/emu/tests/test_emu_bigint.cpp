// Every big-integer operation and reduction of the shipped Thumb code against GMP, at the boundary
// lengths: 1, 3, 4, 5 bytes, multiples of 4 and not, key sizes and the engine areas' limits. Each
// operand sits in a buffer of exactly its length ending at a guard page, at whatever alignment
// that length gives, so over-reads, over-writes and alignment faults of the Thumb code show.
#include <string>
#include <vector>

#include "Pkarith.h"
#include "emu_fixture.h"
#include "sae_engine.h"

using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

// Shared ground for the tests below. Each one draws operands from the generator, places them in
// emulated memory, calls the Thumb function by name and compares the bytes it leaves with GMP's
// result. Output buffers start filled with 0xEE, so a byte the function did not write shows up in
// the comparison.
class EmuBigint : public EmuEngineTest {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts from this seed
    // and its operands do not depend on which other tests ran before it.
    oracle::Random rnd{20261215};

    // Numbers lie least significant byte first, so a len above the number's own length adds zero
    // bytes at the high end. The result is an address in the emulated chip, valid until
    // release_buffers.
    uint32_t num(const mpz_class& v, std::size_t len) { return place(to_bytes(v, len)); }
};

// Moduli: 1, 3, 4, 5 bytes and their neighbours, word edges, key sizes, the 2048-bit maximum.
const std::vector<unsigned> kModulusBits = {8,   17,  24,  32,  33,   40,   63,   100,
                                            256, 257, 511, 512, 1024, 1025, 2047, 2048};

TEST_F(EmuBigint, MexpMatchesGmp) {
    for (unsigned nbits : kModulusBits) {
        const mpz_class n = rnd.odd_exact_bits(nbits);
        const std::size_t nbytes = bytes_of_bits(nbits);
        // One bit makes e = 1, so the result must be a itself; 17 bits is longer than the 8-bit
        // modulus, and nbits gives a full-length exponent.
        for (unsigned ebits : {1u, 17u, nbits}) {
            const mpz_class a = rnd.below(n), e = rnd.exact_bits(ebits);
            const uint32_t A = num(a, nbytes), E = num(e, bytes_of_bits(ebits)), N = num(n, nbytes),
                           O = out(nbytes);
            // The lengths passed here are in bits, while the buffers are sized in whole bytes. A
            // status other than 0 ends the test, since O would then hold no result worth
            // comparing.
            ASSERT_EQ(call("rsa_mexp", {A, E, N, O, ebits, nbits}, Returns::u8), 0u);
            mpz_class expected;
            mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
            EXPECT_EQ(value(O, nbytes), expected) << nbits << " bits, e " << ebits;
            chip().release_buffers();
        }
    }
}

TEST_F(EmuBigint, MulMatchesGmpUpToTheAreaLimit) {
    // The product buffer takes the sum of both byte lengths: 6000 x 6280 bits gives 750 + 785 =
    // 1535 bytes, and 12280 x 8 gives 1535 + 1 = 1536, the longest product here.
    const std::vector<std::pair<unsigned, unsigned>> sizes = {
        {8, 8}, {24, 9}, {32, 32}, {40, 40}, {33, 1024}, {2048, 2048}, {6000, 6280}, {12280, 8}};
    for (auto [abits, bbits] : sizes) {
        const mpz_class a = rnd.exact_bits(abits), b = rnd.exact_bits(bbits);
        const std::size_t alen = bytes_of_bits(abits), blen = bytes_of_bits(bbits);
        const uint32_t A = num(a, alen), B = num(b, blen), O = out(alen + blen);
        call("rsa_mul", {A, B, O, abits, bbits}, Returns::nothing);
        // All alen + blen bytes are compared, so a product shorter than its buffer must have its
        // high bytes written as zero. 24 x 9 bits can give 32 bits, 4 bytes in a buffer of 5.
        EXPECT_EQ(value(O, alen + blen), a * b) << abits << " x " << bbits;
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, AddAndSubMatchGmp) {
    for (std::size_t len : {1u, 3u, 4u, 5u, 8u, 31u, 64u, 257u, 1535u}) {
        // b has one bit less than a, so a > b holds and the subtraction below cannot go negative.
        // For len 1, a is 128 to 255 and b is 64 to 127.
        const mpz_class a = rnd.exact_bits(len * 8), b = rnd.exact_bits(len * 8 - 1);
        // The sum replaces a in its own buffer, which therefore needs one byte more than len for
        // the carry.
        const uint32_t A = num(a, len + 1), B = num(b, len);
        const uint32_t sum_len =
            call("rsa_add", {A, static_cast<uint32_t>(len), B, static_cast<uint32_t>(len)},
                 Returns::u16);
        EXPECT_EQ(value(A, len + 1), a + b) << len;
        // The return value counts the sum's significant bytes: len + 1 after a carry out of the
        // top byte, otherwise len.
        EXPECT_EQ(sum_len, bytes_of_bits(oracle::bitlen(a + b)));

        // A now holds the sum, so the subtraction gets fresh copies. It also works in place, but
        // needs no spare byte.
        const uint32_t S = num(a, len), T = num(b, len);
        const uint32_t diff_len =
            call("rsa_sub", {S, static_cast<uint32_t>(len), T, static_cast<uint32_t>(len)},
                 Returns::u16);
        EXPECT_EQ(value(S, len), a - b) << len;
        // The difference can lose several bytes: 0x800000 - 0x7FFFFF = 1 returns 1, though all 3
        // bytes of S must still be right.
        EXPECT_EQ(diff_len, bytes_of_bits(oracle::bitlen(a - b)));
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, ModMulMatchesGmp) {
    for (unsigned nbits : kModulusBits) {
        // n - 1 is the largest reduced operand. It is -1 modulo n, so for a nonzero b the result
        // must be n - b.
        const mpz_class n = rnd.odd_exact_bits(nbits), a = n - 1, b = rnd.below(n);
        const std::size_t nbytes = bytes_of_bits(nbits);
        const uint32_t A = num(a, nbytes), B = num(b, nbytes), N = num(n, nbytes), O = out(nbytes);
        call("rsa_mod_mul", {A, B, N, O, nbits}, Returns::nothing);
        EXPECT_EQ(value(O, nbytes), a * b % n) << nbits;
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, ModDivMatchesGmpForEveryPaddingOfTheDividend) {
    // 5, 6, 7 and 8 bytes cover each remainder modulo 4, that is, each number of bytes missing
    // from the last word; the longer lengths repeat some of them.
    for (std::size_t dlen : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 129u, 761u, 764u}) {
        // A one-byte dividend is below the two larger divisors, so 200 / 0x10000 must give
        // quotient 0 and remainder 200, with the unused high bytes written as zero. By 3, it gives
        // 66 and 2.
        for (uint32_t divisor : {3u, 0x10000u, 0xFFFFFFFFu}) {
            const mpz_class a = rnd.exact_bits(dlen * 8);
            const uint32_t D = num(a, dlen), V = num(divisor, 4), Q = out(dlen), R = out(4);
            call("rsa_mod_div", {1, D, static_cast<uint32_t>(dlen), V, Q, R}, Returns::nothing);
            EXPECT_EQ(value(R, 4), a % divisor) << dlen << " / " << divisor;
            EXPECT_EQ(value(Q, dlen), a / divisor) << dlen << " / " << divisor;
            chip().release_buffers();
        }
    }
}

TEST_F(EmuBigint, ModInvMatchesGmpOrReportsNoInverse) {
    for (unsigned nbits : kModulusBits) {
        // An even modulus has no inverse for any even a, so this half of the loop reaches the
        // refusal as well as the success.
        for (bool odd : {true, false}) {
            mpz_class n = rnd.exact_bits(nbits);
            // Only bit 0 changes. The shortest modulus has 8 bits, so the top bit stays set and
            // nbits remains its exact length.
            odd ? mpz_setbit(n.get_mpz_t(), 0) : mpz_clrbit(n.get_mpz_t(), 0);
            const std::size_t nbytes = bytes_of_bits(nbits);
            for (unsigned abits : {16u, nbits}) {
                // The reduction can leave a shorter than abits, but the buffer and the call keep
                // the old length. With an 8-bit n and abits 16, A is 2 bytes with a zero on top.
                const mpz_class a = rnd.exact_bits(abits) % n; // the engine takes a below n
                const uint32_t A = num(a, bytes_of_bits(abits)), N = num(n, nbytes),
                               O = out(nbytes);
                mpz_class expected;
                // GMP leaves expected undefined when there is no inverse, so it may be read only
                // in the branch where exists is true.
                const bool exists =
                    mpz_invert(expected.get_mpz_t(), a.get_mpz_t(), n.get_mpz_t()) != 0;
                const uint32_t r = call("rsa_mod_inv", {A, N, O, abits, nbits}, Returns::u8);
                if (exists) {
                    EXPECT_EQ(r, static_cast<uint32_t>(RSASuccess));
                    EXPECT_EQ(value(O, nbytes), expected) << nbits << " " << abits;
                } else {
                    EXPECT_EQ(r, static_cast<uint32_t>(ModInvNotExsited));
                    EXPECT_EQ(read(O, nbytes), Bytes(nbytes, 0xEE)) << "out untouched";
                }
                chip().release_buffers();
            }
        }
    }
}

TEST_F(EmuBigint, ByteToolsMatchGmp) {
    for (std::size_t len : {1u, 3u, 4u, 5u, 8u, 33u, 300u}) {
        // Three bits short of full bytes, so the bit length is not a multiple of 8 and must be
        // counted inside the top byte: 5 bits for len 1, 29 for len 4.
        const mpz_class a = rnd.exact_bits(len * 8 - 3);
        const uint32_t A = num(a, len);
        EXPECT_EQ(call("rsa_getbitlen", {A, static_cast<uint32_t>(len)}, Returns::u16),
                  oracle::bitlen(a));
        const mpz_class b = a + 1;
        // The two extra zero bytes make b's buffer longer without changing its value, so the order
        // must come from the numbers. The expected 2 is the answer for a first operand below the
        // second.
        const uint32_t B = num(b, len + 2);
        EXPECT_EQ(call("rsa_compare",
                       {A, static_cast<uint32_t>(len), B, static_cast<uint32_t>(len + 2)},
                       Returns::u8),
                  2u);
        const uint32_t R = out(len);
        call("memcpy_reverse", {R, A, static_cast<uint32_t>(len)}, Returns::nothing);
        Bytes expected = to_bytes(a, len);
        EXPECT_EQ(read(R, len), Bytes(expected.rbegin(), expected.rend()));
        // All ones make the carry run through every byte into the spare one. For len 1, FF 00
        // becomes 00 01 and the returned length is 2.
        const uint32_t P = num((mpz_class(1) << (8 * len)) - 1, len + 1);
        EXPECT_EQ(call("rsa_bigint_add_one", {P, static_cast<uint32_t>(len)}, Returns::u16),
                  len + 1);
        EXPECT_EQ(value(P, len + 1), mpz_class(1) << (8 * len));
        chip().release_buffers();
    }
}

const std::vector<unsigned> kPBits = {8, 9, 24, 25, 32, 33, 40, 127, 512, 1023, 1024, 2048};

TEST_F(EmuBigint, ReductionsMatchGmp) {
    for (unsigned pbits : kPBits) {
        const mpz_class p = rnd.odd_exact_bits(pbits);
        const std::size_t plen = bytes_of_bits(pbits);
        const Bytes P = to_bytes(p, plen);
        // Computed on the host from the modulus alone. Only rsa_mod3 takes these parameters from
        // its caller; the other three reductions have no argument for them.
        const Bytes H = kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
        // One bit more than p keeps a above p with a quotient of 1 to 3, and twice the bits gives
        // a long quotient. For a 9-bit p the dividends have 10 and 18 bits.
        for (unsigned abits : {pbits + 1, 2 * pbits}) {
            const mpz_class a = rnd.exact_bits(abits);
            const std::size_t alen = bytes_of_bits(abits);
            for (const char* fn : {"rsa_mod0", "rsa_mod1", "rsa_mod2", "rsa_mod3"}) {
                const uint32_t A = num(a, alen), Pa = place(P), O = out(plen);
                const std::string name(fn);
                if (name == "rsa_mod3") {
                    call(fn,
                         {A, static_cast<uint32_t>(alen), Pa, static_cast<uint32_t>(plen), place(H),
                          O},
                         Returns::u16);
                } else {
                    call(fn, {A, static_cast<uint32_t>(alen), Pa, static_cast<uint32_t>(plen), O},
                         Returns::u16);
                }
                EXPECT_EQ(value(O, plen), a % p) << fn << ", p " << pbits << ", a " << abits;
                chip().release_buffers();
            }
        }
    }
}

// a and p with high-order zero bytes give the results they give without them; the main path of
// rsa_mod1, rsa_mod2 and rsa_mod3 writes the caller's p length, a below p only a's significant
// bytes. (rsa_mod2 and rsa_mod3 copy that length out of PKA_A_AREA, beyond the product of their
// modular multiply.)
TEST_F(EmuBigint, ReductionsTakeZeroPaddedOperands) {
    for (unsigned pbits : {8u, 9u, 24u, 31u, 32u, 33u, 64u, 512u, 1024u}) {
        const mpz_class p = rnd.odd_exact_bits(pbits);
        const std::size_t plen = bytes_of_bits(pbits);
        const Bytes Pv = to_bytes(p, plen);
        const Bytes H = kelvo::sae::EngineModel::montgomery_parameters(Pv.data(), Pv.size());
        const mpz_class top = (mpz_class(1) << (2 * pbits)) - 1;
        // Values on both sides of p select the short path, the equal case and the main path; p + 1
        // leaves the small remainder 1.
        const std::vector<mpz_class> dividends = {p - 1, p, p + 1, top, rnd.exact_bits(2 * pbits)};
        for (const mpz_class& a : dividends) {
            for (std::size_t pad : {1u, 3u, 6u}) {
                const std::size_t alen = bytes_of_bits(oracle::bitlen(a)) + pad,
                                  padded = plen + pad;
                for (const char* fn : {"rsa_mod1", "rsa_mod2", "rsa_mod3"}) {
                    const std::string name(fn);
                    // rsa_mod1 zeroes only p's significant bytes for a = p; rsa_mod2 and
                    // rsa_mod3 take their main path then.
                    const bool main_path = a > p || (a == p && name != "rsa_mod1");
                    // For a 9-bit p and pad 3, plen is 2 and padded is 5. The main path must write
                    // 5 bytes, and rsa_mod1 with a = p writes 2 zeros. With a = p - 1 the 2 bytes
                    // of a are written and the last 3 keep their 0xEE.
                    const std::size_t written = main_path ? padded
                                                : a == p  ? plen
                                                          : bytes_of_bits(oracle::bitlen(a));
                    const uint32_t A = num(a, alen), P = num(p, padded), O = out(padded);
                    std::vector<uint32_t> args = {A, static_cast<uint32_t>(alen), P,
                                                  static_cast<uint32_t>(padded)};
                    if (name == "rsa_mod3") {
                        args.push_back(place(H));
                    }
                    args.push_back(O);
                    const uint32_t len = chip().call(fn, args, Returns::u16);
                    const mpz_class r = a % p;
                    const Bytes got = read(O, padded);
                    EXPECT_EQ(oracle::from_bytes(Bytes(got.begin(), got.begin() + written)), r)
                        << fn << ", p " << pbits << ", pad " << pad << ", a " << a.get_str(16);
                    EXPECT_EQ(Bytes(got.begin() + written, got.end()),
                              Bytes(padded - written, 0xEE))
                        << fn << " wrote beyond its length, p " << pbits << ", pad " << pad;
                    // The returned length is that of the remainder, not the count of bytes
                    // written: a = p + 1 returns 1 although padded bytes are filled, and a = p
                    // returns 0.
                    const std::size_t expected_len =
                        a < p ? bytes_of_bits(oracle::bitlen(a)) : bytes_of_bits(oracle::bitlen(r));
                    EXPECT_EQ(len, expected_len) << fn << ", p " << pbits << ", pad " << pad;
                    chip().release_buffers();
                }
            }
        }
    }
}

TEST_F(EmuBigint, ReductionShortPathsAndSmallModuli) {
    // rsa_mod1, a < p: a's significant bytes copied; a = p: p's significant length of zeros.
    const uint32_t a = place({0x34, 0x12, 0x00}), p = place({0x00, 0x00, 0x01, 0x00});
    uint32_t o = out(4);
    // a is 0x1234 in 3 bytes and p is 0x10000 in 4. Only the 2 significant bytes of a are copied,
    // so the last two bytes of o keep their fill.
    EXPECT_EQ(call("rsa_mod1", {a, 3, p, 4, o}, Returns::u16), 2u);
    EXPECT_EQ(read(o, 4), (Bytes{0x34, 0x12, 0xEE, 0xEE}));
    const uint32_t same = place({0x00, 0x00, 0x01, 0x00});
    o = out(4);
    EXPECT_EQ(call("rsa_mod1", {same, 4, p, 4, o}, Returns::u16), 0u);
    // p has 3 significant bytes, so 3 zeros are written and the fourth byte stays as it was.
    EXPECT_EQ(read(o, 4), (Bytes{0x00, 0x00, 0x00, 0xEE}));
    // a < p with out = a: nothing moves.
    EXPECT_EQ(call("rsa_mod1", {a, 3, p, 4, a}, Returns::u16), 2u);
    EXPECT_EQ(read(a, 3), (Bytes{0x34, 0x12, 0x00}));
    // p = 7, a = 0x0F: the remainder passes (p - 1) / 2 before a one bit comes in.
    o = out(1);
    // 15 = 2 * 7 + 1, so one byte holding 1 is expected.
    EXPECT_EQ(call("rsa_mod1", {place({0x0F}), 1, place({7}), 1, o}, Returns::u16), 1u);
    EXPECT_EQ(read(o, 1), Bytes{1});
    chip().release_buffers(); // every buffer takes pages of the emulated SRAM
    // A one-byte p whose top byte is shorter than a's: an empty window, every bit shifted in.
    o = out(1);
    // 0xFFFFFF = 3 * 5592405 leaves remainder 0: the returned length is 0, but the output byte
    // must still be written as 0.
    EXPECT_EQ(call("rsa_mod1", {place({0xFF, 0xFF, 0xFF}), 3, place({3}), 1, o}, Returns::u16), 0u);
    EXPECT_EQ(read(o, 1), Bytes{0});
    chip().release_buffers();

    // rsa_mod2 and rsa_mod3, a < p: a's significant byte copied, the engine untouched.
    const Bytes P = {0x07, 0x01};
    const Bytes H = kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
    // Cleared just before the two calls, so the zero counts checked at the end speak for these
    // calls alone.
    model().reset_counts();
    o = out(2);
    EXPECT_EQ(call("rsa_mod2", {place({0x05, 0x00}), 2, place(P), 2, o}, Returns::u16), 1u);
    EXPECT_EQ(read(o, 2), (Bytes{0x05, 0xEE}));
    o = out(2);
    EXPECT_EQ(call("rsa_mod3", {place({0x05, 0x00}), 2, place(P), 2, place(H), o}, Returns::u16),
              1u);
    EXPECT_EQ(read(o, 2), (Bytes{0x05, 0xEE}));
    EXPECT_EQ(model().counts().pka_total(), 0u);
    EXPECT_EQ(model().counts().clears, 0u);
}

TEST_F(EmuBigint, Mod1TakesADividendAtItsLengthLimit) {
    // a 8190 bytes longer than p: the bit counter's last value.
    const mpz_class p = rnd.odd_exact_bits(16), a = rnd.exact_bits((8190 + 2) * 8);
    const uint32_t o = out(2);
    // The dividend has 8192 bytes against 2 for p, a difference of 8190 bytes or 65520 bits.
    call("rsa_mod1", {num(a, 8192), 8192, num(p, 2), 2, o}, Returns::u16);
    EXPECT_EQ(value(o, 2), a % p);
}

} // namespace
