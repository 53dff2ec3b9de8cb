// Every big-integer operation and reduction of the shipped Thumb code against GMP, at the boundary
// lengths: 1, 3, 4, 5 bytes, multiples of 4 and not, key sizes and the engine areas' limits. Each
// operand sits in a buffer of exactly its length ending at a guard page, at whatever alignment
// that length gives, so over-reads, over-writes and alignment faults of the Thumb code show.
#include <vector>

#include "Pkarith.h"
#include "emu_fixture.h"
#include "sae_engine.h"

using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

// Wraps each test in an open engine session: the engine is opened after the base set-up and closed
// before the base check, so the tests call the operations directly.
class EmuBigint : public EmuTest {
protected:
    // The seed is fixed and GoogleTest builds a new fixture per test, so a test draws the same
    // operands whichever tests ran before it.
    oracle::Random rnd{20261215};

    void SetUp() override {
        // The base resets the chip and the model, so it must run before rsa_init; the other order
        // would wipe the opened state. If open_engine fails, its fatal failure makes GoogleTest
        // skip the test body.
        EmuTest::SetUp();
        open_engine();
    }
    void TearDown() override {
        if (!HasFailure()) { // after a fault the engine may be mid-command
            call("rsa_close", {}, Returns::u8);
        }
        // Runs last so that a contract breach made by rsa_close itself is still reported.
        EmuTest::TearDown();
    }
    // A len larger than the value needs leaves zero bytes above it, which several tests use as
    // spare room.
    uint32_t num(const mpz_class& v, std::size_t len) { return place(to_bytes(v, len)); }
};

// Moduli: 1, 3, 4, 5 bytes and their neighbours, word edges, key sizes, the 2048-bit maximum.
const std::vector<unsigned> kModulusBits = {8,   17,  24,  32,  33,   40,   63,   100,
                                            256, 257, 511, 512, 1024, 1025, 2047, 2048};

TEST_F(EmuBigint, MexpMatchesGmp) {
    for (unsigned nbits : kModulusBits) {
        const mpz_class n = rnd.odd_exact_bits(nbits);
        const std::size_t nbytes = bytes_of_bits(nbits);
        // A one-bit exponent is 1, so the result must be the base itself; 17 bits take 3 bytes, a
        // partly filled word; nbits gives an exponent as wide as the modulus.
        for (unsigned ebits : {1u, 17u, nbits}) {
            const mpz_class a = rnd.below(n), e = rnd.exact_bits(ebits);
            const uint32_t A = num(a, nbytes), E = num(e, bytes_of_bits(ebits)), N = num(n, nbytes),
                           O = out(nbytes);
            // A refused call ends the test here, since the output would still hold its fill bytes.
            ASSERT_EQ(call("rsa_mexp", {A, E, N, O, ebits, nbits}, Returns::u8), 0u);
            mpz_class expected;
            mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
            EXPECT_EQ(value(O, nbytes), expected) << nbits << " bits, e " << ebits;
            chip().release_buffers();
        }
    }
}

TEST_F(EmuBigint, MulMatchesGmpUpToTheAreaLimit) {
    // The last two pairs are the largest: 6000 + 6280 bits give a product buffer of 750 + 785 =
    // 1535 bytes, and 12280 + 8 bits one of 1535 + 1 = 1536.
    const std::vector<std::pair<unsigned, unsigned>> sizes = {
        {8, 8}, {24, 9}, {32, 32}, {40, 40}, {33, 1024}, {2048, 2048}, {6000, 6280}, {12280, 8}};
    for (auto [abits, bbits] : sizes) {
        const mpz_class a = rnd.exact_bits(abits), b = rnd.exact_bits(bbits);
        const std::size_t alen = bytes_of_bits(abits), blen = bytes_of_bits(bbits);
        const uint32_t A = num(a, alen), B = num(b, blen), O = out(alen + blen);
        call("rsa_mul", {A, B, O, abits, bbits}, Returns::nothing);
        // The whole buffer is compared, so a zero top byte must be written too: 24 by 9 bits may
        // give a 32-bit product in a 5-byte buffer, where a leftover 0xEE would fail.
        EXPECT_EQ(value(O, alen + blen), a * b) << abits << " x " << bbits;
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, AddAndSubMatchGmp) {
    for (std::size_t len : {1u, 3u, 4u, 5u, 8u, 31u, 64u, 257u, 1535u}) {
        // b is one bit shorter than a, so a - b stays positive. For len 1, a is 128 to 255 and b
        // is 64 to 127.
        const mpz_class a = rnd.exact_bits(len * 8), b = rnd.exact_bits(len * 8 - 1);
        // The sum replaces a in place, so A has one byte more than the length passed, for the
        // carry: 255 + 127 = 382 needs two bytes.
        const uint32_t A = num(a, len + 1), B = num(b, len);
        const uint32_t sum_len =
            call("rsa_add", {A, static_cast<uint32_t>(len), B, static_cast<uint32_t>(len)},
                 Returns::u16);
        EXPECT_EQ(value(A, len + 1), a + b) << len;
        EXPECT_EQ(sum_len, bytes_of_bits(oracle::bitlen(a + b)));

        // Fresh copies, because rsa_add has overwritten A.
        const uint32_t S = num(a, len), T = num(b, len);
        const uint32_t diff_len =
            call("rsa_sub", {S, static_cast<uint32_t>(len), T, static_cast<uint32_t>(len)},
                 Returns::u16);
        EXPECT_EQ(value(S, len), a - b) << len;
        // The returned length counts significant bytes, not the buffer: 128 - 127 = 1 gives 1, and
        // larger operands may lose top bytes.
        EXPECT_EQ(diff_len, bytes_of_bits(oracle::bitlen(a - b)));
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, ModMulMatchesGmp) {
    for (unsigned nbits : kModulusBits) {
        // a = n - 1 is the largest reduced operand, and the result is n - b for nonzero b: with n
        // = 251 and b = 10, 2500 mod 251 = 241.
        const mpz_class n = rnd.odd_exact_bits(nbits), a = n - 1, b = rnd.below(n);
        const std::size_t nbytes = bytes_of_bits(nbits);
        const uint32_t A = num(a, nbytes), B = num(b, nbytes), N = num(n, nbytes), O = out(nbytes);
        call("rsa_mod_mul", {A, B, N, O, nbits}, Returns::nothing);
        EXPECT_EQ(value(O, nbytes), a * b % n) << nbits;
        chip().release_buffers();
    }
}

TEST_F(EmuBigint, ModDivMatchesGmpForEveryPaddingOfTheDividend) {
    // The lengths leave 0, 1, 2 and 3 bytes over a whole word, so each padding of the last word
    // occurs.
    for (std::size_t dlen : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 129u, 761u, 764u}) {
        for (uint32_t divisor : {3u, 0x10000u, 0xFFFFFFFFu}) {
            const mpz_class a = rnd.exact_bits(dlen * 8);
            const uint32_t D = num(a, dlen), V = num(divisor, 4), Q = out(dlen), R = out(4);
            call("rsa_mod_div", {1, D, static_cast<uint32_t>(dlen), V, Q, R}, Returns::nothing);
            EXPECT_EQ(value(R, 4), a % divisor) << dlen << " / " << divisor;
            // A one-byte dividend is below 0x10000, so its quotient is 0 and must still replace
            // the fill, while the remainder is the dividend.
            EXPECT_EQ(value(Q, dlen), a / divisor) << dlen << " / " << divisor;
            chip().release_buffers();
        }
    }
}

TEST_F(EmuBigint, ModInvMatchesGmpOrReportsNoInverse) {
    for (unsigned nbits : kModulusBits) {
        for (bool odd : {true, false}) {
            mpz_class n = rnd.exact_bits(nbits);
            // Only bit 0 is forced, so n keeps its exact width. With an even n, an even a shares
            // the factor 2 and has no inverse.
            odd ? mpz_setbit(n.get_mpz_t(), 0) : mpz_clrbit(n.get_mpz_t(), 0);
            const std::size_t nbytes = bytes_of_bits(nbits);
            for (unsigned abits : {16u, nbits}) {
                const mpz_class a = rnd.exact_bits(abits) % n; // the engine takes a below n
                // The buffer and the length passed follow abits, not the reduced value: for an
                // 8-bit n and abits 16, a fits one byte but is passed as two, the upper one zero.
                const uint32_t A = num(a, bytes_of_bits(abits)), N = num(n, nbytes),
                               O = out(nbytes);
                mpz_class expected;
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
        // Three clear top bits make the bit length differ from len * 8 and keep a + 1 within len
        // bytes.
        const mpz_class a = rnd.exact_bits(len * 8 - 3);
        const uint32_t A = num(a, len);
        EXPECT_EQ(call("rsa_getbitlen", {A, static_cast<uint32_t>(len)}, Returns::u16),
                  oracle::bitlen(a));
        const mpz_class b = a + 1;
        const uint32_t B = num(b, len + 2);
        // The larger number also has two zero bytes on top, so the comparison must cope with
        // unequal lengths; 2 is the answer for first below second.
        EXPECT_EQ(call("rsa_compare",
                       {A, static_cast<uint32_t>(len), B, static_cast<uint32_t>(len + 2)},
                       Returns::u8),
                  2u);
        const uint32_t R = out(len);
        call("memcpy_reverse", {R, A, static_cast<uint32_t>(len)}, Returns::nothing);
        Bytes expected = to_bytes(a, len);
        EXPECT_EQ(read(R, len), Bytes(expected.rbegin(), expected.rend()));
        // All bits are set, so the carry runs through each byte into the spare one: for len 1, 255
        // becomes 256 and the returned length is 2.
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
        const Bytes H = kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
        // One bit more than p guarantees a > p, so there is something to reduce; twice the bits is
        // the width of a product of two residues.
        for (unsigned abits : {pbits + 1, 2 * pbits}) {
            const mpz_class a = rnd.exact_bits(abits);
            const std::size_t alen = bytes_of_bits(abits);
            for (const char* fn : {"rsa_mod0", "rsa_mod1", "rsa_mod2", "rsa_mod3"}) {
                // Placed anew for each function, because the buffers are released after each call.
                const uint32_t A = num(a, alen), Pa = place(P), O = out(plen);
                const std::string name(fn);
                if (name == "rsa_mod3") {
                    // rsa_mod3 alone takes the precomputed Montgomery parameters, passed before
                    // the output; here the host model supplies them.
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

} // namespace
