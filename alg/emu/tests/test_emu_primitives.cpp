// The pka_ primitives, the compare and inverse status, the random draw's limits and the hash's
// argument checks of the shipped Thumb code, against GMP and the engine model. The primitives work
// on operands already in engine memory: the test places them there itself, on an engine that
// rsa_init has just cleared, and reads the result where the primitive leaves it.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "Hashwell.h"
#include "Pkarith.h"
#include "algorithm.h"
#include "emu_fixture.h"
#include "rng_host.h"
#include "sae_engine.h"

using oracle::bytes_of_bits;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

// Calls the low-level chip routines directly and checks results, status codes and refusals against
// GMP or fixed values. For the pka_ primitives, load() clears the engine and writes operands into
// the model's memory from the host, and engine_value() reads the result back from there. The other
// routines take chip buffers, whose 0xEE fill shows whether an output was touched. Injected
// statuses and scripted random sources force the paths that ordinary operands do not reach, so
// they must be set up after any clearing and before the call they are meant for.
class EmuPrimitives : public EmuEngineTest {
protected:
    oracle::Random rnd{0xE1u};

    // A fresh computation: the engine cleared (rsa_init), then the operands where they belong.
    void load(std::initializer_list<std::pair<unsigned, Bytes>> operands) {
        open_engine();
        for (const auto& [offset, bytes] : operands) {
            // Only the bytes given are written, with no check against the size of the area; the
            // rest stays as the clearing left it.
            std::copy(bytes.begin(), bytes.end(), model().memory() + offset);
        }
    }
    mpz_class engine_value(unsigned offset, std::size_t len) {
        return from_bytes(model().memory() + offset, len);
    }
};

// Length in bytes without leading zero bytes, which is what the arithmetic primitives are expected
// to return.
std::size_t significant(const mpz_class& v) {
    return bytes_of_bits(oracle::bitlen(v));
}

TEST_F(EmuPrimitives, AddSubShiftMatchGmpOverManyLengths) {
    for (std::size_t n : {1u, 3u, 4u, 5u, 8u, 31u, 64u, 255u, 256u, 700u}) {
        for (int round = 0; round < 3; ++round) {
            // Round 0: all-ones operands, a carry out of every byte, the top one included.
            const mpz_class a =
                round == 0 ? (mpz_class(1) << (8 * n)) - 1 : rnd.exact_bits(8 * n - round);
            // Drawing below a + 1 keeps b <= a, so the expected difference is never negative.
            const mpz_class b = round == 0 ? a : rnd.below(a + 1);
            const struct {
                const char* function;
                mpz_class expected;
            } cases[] = {{"pka_add_calc", a + b},
                         {"pka_sub_calc", a - b},
                         {"pka_lshift_calc", a * 2},
                         {"pka_rshift_calc", a / 2}};
            for (const auto& c : cases) {
                // Loaded again for each function, because the previous one left its result over
                // operand A.
                load({{PKA_A_OFFSET, to_bytes(a, n)}, {PKA_B_OFFSET, to_bytes(b, n)}});
                const uint32_t len = call(c.function, {static_cast<uint32_t>(n)}, Returns::u16);
                // Reads one byte more than the operands have: it holds the carry of a sum or left
                // shift and must be zero after a subtraction or right shift.
                EXPECT_EQ(engine_value(PKA_A_OFFSET, n + 1), c.expected) << c.function << " " << n;
                EXPECT_EQ(len, significant(c.expected)) << c.function << " " << n;
            }
        }
    }
}

TEST_F(EmuPrimitives, CompareCodesAndFaultStatus) {
    // The two lengths are separate so that 5 in three bytes can be compared with 5 in one: leading
    // zeros must not matter. The 501-byte pair differs in its lowest bit alone, and the last row
    // compares two empty operands.
    const struct {
        mpz_class a;
        std::size_t alen;
        mpz_class b;
        std::size_t blen;
        uint32_t expected;
    } cases[] = {
        {5, 3, 5, 1, RSA_CMP_EQUAL},
        {mpz_class(1) << 100, 13, (mpz_class(1) << 100) - 1, 13, RSA_CMP_GREATER},
        {7, 1, mpz_class(1) << 64, 9, RSA_CMP_LESS},
        {mpz_class(1) << 4000, 501, (mpz_class(1) << 4000) + 1, 501, RSA_CMP_LESS},
        {0, 0, 0, 0, RSA_CMP_EQUAL},
    };
    // From here on, each call's record counts its entries into warm_reset.
    chip().watch("warm_reset");
    for (const auto& c : cases) {
        load({{PKA_A_OFFSET, to_bytes(c.a, c.alen)}, {PKA_B_OFFSET, to_bytes(c.b, c.blen)}});
        EXPECT_EQ(call("pka_cmp_calc",
                       {static_cast<uint32_t>(c.alen), static_cast<uint32_t>(c.blen)}, Returns::u8),
                  c.expected)
            << c.a.get_str(16) << " vs " << c.b.get_str(16);
        EXPECT_EQ(chip().last_call().watched_entries, 0u);
    }
    // None of the three codes, the register read whole: warm_reset, then "equal".
    for (uint32_t fault : {0u, 0xFFu, PKA_CMP_EQUAL | PKA_CMP_LESS, 0x100u | PKA_CMP_LESS,
                           0xFFFFFF00u | PKA_CMP_GREATER}) {
        // 1 against 2 is really "less", so an "equal" answer can only come from the injected
        // status.
        load({{PKA_A_OFFSET, {1}}, {PKA_B_OFFSET, {2}}});
        model().inject_compare_status(fault);
        EXPECT_EQ(call("pka_cmp_calc", {1, 1}, Returns::u8), RSA_CMP_EQUAL) << std::hex << fault;
        EXPECT_EQ(chip().last_call().watched_entries, 1u) << std::hex << fault;
    }
}

TEST_F(EmuPrimitives, InverseStatusIsReadAsTheWholeRegister) {
    const mpz_class n = rnd.odd_exact_bits(200), a = rnd.below(n);
    mpz_class inverse;
    // The inverse is known to exist, so each ModInvNotExsited below is caused by the injected
    // status and not by the operands.
    ASSERT_NE(mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), n.get_mpz_t()), 0);
    // PKA_CMP_LESS alone is the regular "no inverse" answer and needs no reset. With 0x100 added,
    // a test of the low bits would still see a known code; the expected reset shows that the whole
    // register is compared.
    const struct {
        bool inject;
        uint32_t status, expected, warm_resets;
    } cases[] = {
        {false, 0, RSASuccess, 0},
        {true, PKA_CMP_LESS, ModInvNotExsited, 0},
        {true, 0x100u | PKA_CMP_LESS, ModInvNotExsited, 1},
        {true, 0x100u | PKA_CMP_EQUAL, ModInvNotExsited, 1},
        {true, 0u, ModInvNotExsited, 1},
    };
    chip().watch("warm_reset");
    for (const auto& c : cases) {
        const uint32_t A = place(to_bytes(a, 25)), N = place(to_bytes(n, 25)), O = out(25);
        if (c.inject) {
            model().inject_inverse_status(c.status);
        }
        EXPECT_EQ(call("rsa_mod_inv", {A, N, O, 200, 200}, Returns::u8), c.expected)
            << std::hex << c.status;
        EXPECT_EQ(chip().last_call().watched_entries, c.warm_resets) << std::hex << c.status;
        if (c.expected == RSASuccess) {
            EXPECT_EQ(value(O, 25), inverse);
        } else {
            // out() filled the buffer with 0xEE, so any write on the failing path would show.
            EXPECT_EQ(read(O, 25), Bytes(25, 0xEE)) << "out untouched, " << std::hex << c.status;
        }
        chip().release_buffers();
    }
}

TEST_F(EmuPrimitives, ExponentiationAfterThePrecomputationMatchesGmp) {
    for (unsigned bits : {17u, 64u, 512u, 1023u, 2048u}) {
        const std::size_t nb = bytes_of_bits(bits);
        const mpz_class n = rnd.odd_exact_bits(bits), a = rnd.below(n);
        // Makes the exponent's length differ from the modulus's: 6 bits for 17, 683 bits for 2048.
        const unsigned ebits = bits / 3 + 1;
        const mpz_class e = rnd.exact_bits(ebits);
        mpz_class expected;
        mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        // Both variants must give the same power; each starts from a cleared engine with its own
        // precomputation.
        for (uint32_t variant : {PKA_MEXP_T_KEYGEN, PKA_MEXP_T_GENERAL}) {
            load({{PKA_N_OFFSET, to_bytes(n, nb)}});
            EXPECT_EQ(call("pka_mgmrpre_calc", {bits}, Returns::u8), 0u);
            // Copied in directly, not through load(), which would clear the modulus and the
            // parameters just computed for it.
            std::memcpy(model().memory() + PKA_A_OFFSET, to_bytes(a, nb).data(), nb);
            const Bytes E = to_bytes(e, bytes_of_bits(ebits));
            std::memcpy(model().memory() + PKA_E_OFFSET, E.data(), E.size());
            EXPECT_EQ(call("pka_mexp_calc", {variant, bits, ebits}, Returns::u8), 0u);
            EXPECT_EQ(engine_value(PKA_A_OFFSET, nb), expected) << bits << " bits, " << variant;
        }
        // The supplied parameters load for the same modulus (the model refuses others).
        const Bytes N = to_bytes(n, nb);
        const Bytes H = kelvo::sae::EngineModel::montgomery_parameters(N.data(), nb);
        // load() clears the engine first, so the parameters of the runs above are gone and only
        // the supplied ones can serve. The first four bytes go to the B area, the rest to the INV
        // area.
        load({{PKA_N_OFFSET, N},
              {PKA_B_OFFSET, Bytes(H.begin(), H.begin() + 4)},
              {PKA_INV_OFFSET, Bytes(H.begin() + 4, H.end())}});
        EXPECT_EQ(call("pka_mgmrpre_init", {bits}, Returns::u8), 0u) << bits;
    }
}

TEST_F(EmuPrimitives, RandomDrawForEveryBitLength) {
    std::size_t short_of_top = 0;
    // Every length up to 80, then steps of 37, which is odd and so passes through all remainders
    // modulo 8. That makes 133 draws, the last of 2041 bits.
    for (uint32_t bits = 1; bits <= 2048; bits += (bits < 80 ? 1 : 37)) {
        const std::size_t len = bytes_of_bits(bits);
        const uint32_t buf = out(len);
        ASSERT_EQ(call("rsa_get_rand", {buf, bits}, Returns::u8), 0u) << bits;
        const mpz_class v = value(buf, len);
        // Zero is never handed out, so a draw of one bit must give 1.
        EXPECT_NE(v, 0) << bits;
        EXPECT_LE(oracle::bitlen(v), bits) << bits;
        short_of_top += oracle::bitlen(v) < bits;
        chip().release_buffers();
    }
    // With a free top bit about half of the 133 draws should fall short, so 20 is a wide margin.
    EXPECT_GT(short_of_top, 20u) << "the top bit is not forced";
}

// The chip's random driver hands out one byte per rng_get_rand call: the scripted sources below
// count bytes.
TEST_F(EmuPrimitives, RandomDrawLimits) {
    kelvo::rng::reset_counts();
    uint32_t buf = chip().place(Bytes(4, 0xEE));
    EXPECT_EQ(call("rsa_get_rand", {buf, 0}, Returns::u8), 1u);
    EXPECT_EQ(read(buf, 4), Bytes(4, 0xEE)) << "bitlen 0 draws nothing";
    EXPECT_EQ(kelvo::rng::draw_calls(), 0u);

    // 12 bits: two bytes, the upper four bits of the second cleared.
    kelvo::rng::set_source([](uint8_t* b, std::size_t n) { std::memset(b, 0xFF, n); });
    // The third byte is a sentinel: 12 bits may write two bytes and no more.
    const uint32_t twelve = chip().place(Bytes(3, 0xEE));
    EXPECT_EQ(call("rsa_get_rand", {twelve, 12}, Returns::u8), 0u);
    EXPECT_EQ(read(twelve, 3), (Bytes{0xFF, 0x0F, 0xEE}));

    // Only bits above the requested length are set: every masked draw is zero, 256 draws of two
    // bytes, then failure with the last (zero) draw left.
    auto bytes = std::make_shared<uint64_t>(0);
    kelvo::rng::set_source([bytes](uint8_t* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Even positions give 0x00 and odd ones 0xF0. Each two-byte draw thus has bits only in
            // the upper half of its second byte, which the 12-bit mask removes.
            b[i] = (*bytes)++ % 2 == 0 ? 0x00 : 0xF0;
        }
    });
    kelvo::rng::reset_counts();
    EXPECT_EQ(call("rsa_get_rand", {buf, 12}, Returns::u8), 1u);
    EXPECT_EQ(*bytes, 512u) << "256 draws of two bytes";
    EXPECT_EQ(read(buf, 2), (Bytes{0x00, 0x00}));

    // A non-zero draw as the 256th: still a success.
    *bytes = 0;
    kelvo::rng::set_source([bytes](uint8_t* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Position 510 is the first byte of the 256th draw, since 255 draws of two bytes come
            // before it. Its 0x01 lies within the 9 bits asked for and survives the mask.
            b[i] = (*bytes)++ == 2 * 255 ? 0x01 : 0x00;
        }
    });
    EXPECT_EQ(call("rsa_get_rand", {buf, 9}, Returns::u8), 0u);
    // The last permitted draw is used and no further one is made.
    EXPECT_EQ(*bytes, 512u);
    EXPECT_EQ(read(buf, 2), (Bytes{0x01, 0x00}));
}

TEST_F(EmuPrimitives, HashRefusesNullArgumentsAndBadSelectors) {
    const uint32_t ctx = chip().reserve(sizeof(SHA512Context), 0, 4);
    // A properly initialised context, so that the calls given ctx are refused for their other
    // argument.
    ASSERT_EQ(call("sha512_init", {ctx}, Returns::u8), static_cast<uint32_t>(HashSuccess));
    const Bytes ctx_before = read(ctx, sizeof(SHA512Context));
    const uint32_t byte = place({0}), digest = out(64);
    // The rows also fix the order of the checks: sha512_input accepts a null context when the
    // length is 0, while sha512_hash refuses a null message even then.
    const struct {
        const char* function;
        std::vector<uint32_t> args;
        uint32_t expected;
    } cases[] = {
        {"sha512_init", {0}, HashNull},
        {"sha384_init", {0}, HashNull},
        {"sha512_input", {0, 0, 0}, HashSuccess}, // length 0 comes first
        {"sha512_input", {0, byte, 1}, HashNull},
        {"sha512_input", {ctx, 0, 1}, HashNull},
        {"sha512_result", {0, digest}, HashNull},
        {"sha384_result", {ctx, 0}, HashNull},
        {"sha512_hash", {0, 0, digest}, HashNull}, // null refused even for length 0
        {"sha384_hash", {byte, 0, 0}, HashNull},
        {"sha384_512_init_1", {0, SHA512_FLAG}, HashNull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chip().call(c.function, c.args, Returns::u8), c.expected) << c.function;
    }
    EXPECT_EQ(read(ctx, sizeof(SHA512Context)), ctx_before) << "nothing changed";
    EXPECT_EQ(read(digest, 64), Bytes(64, 0xEE));

    // A valid address for the initial values, which leaves the selector as the only reason to
    // refuse.
    const uint32_t iv = chip().image().symbol("SHA512_V");
    for (uint32_t flag : {0u, 3u, 255u}) {
        EXPECT_EQ(call("sha384_512_init_1", {iv, flag}, Returns::u8),
                  static_cast<uint32_t>(HashStateError))
            << flag;
        // The refusal comes with the hash engine already enabled, and the enable bit stays set
        // afterwards.
        EXPECT_NE(model().peek_register(SAE_HCR_OFFSET) & SAE_HCR_ENABLE, 0u) << flag;
        // All of engine memory must still be zero, which shows that the selector is rejected
        // before the initial values are copied.
        EXPECT_EQ(std::count(model().memory(), model().memory() + SAE_RAM_SIZE, 0), SAE_RAM_SIZE)
            << "nothing copied, selector " << flag;
    }
}

} // namespace
