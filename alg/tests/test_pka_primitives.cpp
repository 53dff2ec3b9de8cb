// Engine open/close, the pka_ primitives, the byte-string tools and the random draw, against GMP
// and the engine model's register log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "Pkarith.h"
#include "algorithm.h"
#include "bigint_oracle.h"
#include "engine_steps.h"
#include "pka_fixture.h"
#include "rng_host.h"
#include "sae_engine.h"

using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;
using W = kelvo::sae::RegisterWrite;

// Replaces the library's weak warm_reset for this test program, so the fault path is visible.
static int warm_resets = 0;
// C linkage lets this definition take the place of the library's symbol. It returns instead of
// resetting, so the code behind the fault runs on and the tests can check both its result and the
// number of calls.
extern "C" void warm_reset(void) {
    ++warm_resets;
}

namespace {

// Zero must come out as length 0, because the primitives report 0 for a zero result, as when two
// equal operands are subtracted.
std::size_t significant(const mpz_class& v) {
    return oracle::bytes_of_bits(oracle::bitlen(v));
}

// Writes exactly len bytes, least significant first. A length above the value's own size gives
// zero bytes at the top, and length 0 writes nothing.
void put(U8* area, const mpz_class& v, std::size_t len) {
    Bytes b = to_bytes(v, len);
    std::copy(b.begin(), b.end(), area);
}

class PkaPrimitiveTest : public PkaTest {
protected:
    // The seed is fixed and gtest builds a new fixture for each test, so a failing operand comes
    // back on every run, whichever tests ran before.
    oracle::Random rnd{0xA1u};
    // Fresh computation: clear, then A and B in place.
    void load(const mpz_class& a, std::size_t alen, const mpz_class& b, std::size_t blen) {
        // The primitives leave their result in A. Without the clear, the bytes of a longer earlier
        // number would stay above a shorter operand and spoil checks that read past its length.
        engine_steps::clear();
        put(PKA_A_AREA, a, alen);
        put(PKA_B_AREA, b, blen);
    }
};

// ---- add, subtract, shifts against GMP -------------------------------------------------------

TEST_F(PkaPrimitiveTest, AddSubShiftAgainstGmpOverManyLengths) {
    // Takes every length from 1 to 40, then steps of 53 up to 676, which keeps the run short while
    // still reaching long operands.
    for (std::size_t n = 1; n <= 700; n += (n < 40 ? 1 : 53)) {
        for (int round = 0; round < 4; ++round) {
            // Round 0 puts all-ones operands in: a carry out of every byte, including the top one.
            mpz_class a =
                round == 0 ? (mpz_class(1) << (8 * n)) - 1 : rnd.exact_bits(8 * n - round);
            // b never exceeds a, so the difference is never negative. In round 0 the two are
            // equal, which also makes the subtraction give zero with length 0.
            mpz_class b = round == 0 ? a : rnd.below(a + 1);
            struct Case {
                const char* name;
                U16 (*op)(U16);
                mpz_class expected;
            } cases[] = {{"add", pka_add_calc, a + b},
                         {"sub", pka_sub_calc, a - b},
                         {"lshift", pka_lshift_calc, a * 2},
                         {"rshift", pka_rshift_calc, a / 2}};
            for (const Case& c : cases) {
                load(a, n, b, n);
                U16 len = c.op(static_cast<U16>(n));
                // Reads one byte more than the operands have, since a sum or a left shift can grow
                // by one: for n = 1 in round 0, 0xFF + 0xFF = 0x1FE fills two bytes.
                EXPECT_EQ(from_bytes(PKA_A_AREA, n + 1), c.expected) << c.name << " n=" << n;
                // The returned length counts the significant bytes of the result, not those of the
                // operands, so it may be n + 1, n or less, down to 0.
                EXPECT_EQ(len, significant(c.expected)) << c.name << " n=" << n;
            }
        }
    }
}

TEST_F(PkaPrimitiveTest, LengthEdges) {
    load(0xFF, 1, 0x01, 1);
    EXPECT_EQ(pka_add_calc(1), 2) << "carry out of the top byte";
    load(0x1234, 2, 0x1234, 2);
    EXPECT_EQ(pka_sub_calc(2), 0) << "equal operands";
    load(0x80, 1, 0, 0);
    // 0x80 doubled is 0x100, so the one-byte operand gives a two-byte result. The next case goes
    // the other way: 1 halved is 0, which has length 0.
    EXPECT_EQ(pka_lshift_calc(1), 2) << "top bit shifted out";
    load(1, 1, 0, 0);
    EXPECT_EQ(pka_rshift_calc(1), 0);
}

// ---- compare ---------------------------------------------------------------------------------

TEST_F(PkaPrimitiveTest, CompareCodesAndFaultStatus) {
    // The lengths are passed separately from the values, so 5 held in three bytes must equal 5
    // held in one. The pair at 2^4000 differs only in its lowest bit, so a compare that skipped
    // the low end of the 501 bytes would call it equal.
    struct Case {
        mpz_class a;
        std::size_t alen;
        mpz_class b;
        std::size_t blen;
        U8 expected;
    } cases[] = {
        {5, 3, 5, 1, RSA_CMP_EQUAL},
        {mpz_class(1) << 100, 13, (mpz_class(1) << 100) - 1, 13, RSA_CMP_GREATER},
        {7, 1, mpz_class(1) << 64, 9, RSA_CMP_LESS},
        {mpz_class(1) << 4000, 501, (mpz_class(1) << 4000) + 1, 501, RSA_CMP_LESS},
        {0, 0, 0, 0, RSA_CMP_EQUAL},
    };
    for (const Case& c : cases) {
        load(c.a, c.alen, c.b, c.blen);
        EXPECT_EQ(pka_cmp_calc(static_cast<U16>(c.alen), static_cast<U16>(c.blen)), c.expected)
            << c.a.get_str(16) << " vs " << c.b.get_str(16);
    }
    EXPECT_EQ(warm_resets, 0);

    // A status that is none of the three codes: warm_reset, then "equal". The register is read
    // whole: a code with stray upper bits is a fault too.
    const uint32_t faults[] = {0u,
                               0xFFu,
                               PKA_CMP_EQUAL | PKA_CMP_LESS,
                               0x100u | PKA_CMP_LESS,
                               0x100u | PKA_CMP_GREATER,
                               0xFFFFFF00u | PKA_CMP_EQUAL};
    for (uint32_t fault : faults) {
        // 1 against 2 would really compare as less, so the "equal" expected below can only come
        // from the fault path.
        load(1, 1, 2, 1);
        model().inject_compare_status(fault);
        EXPECT_EQ(pka_cmp_calc(1, 1), RSA_CMP_EQUAL) << std::hex << fault;
    }
    // One reset for each injected status. The count starts from the zero checked above, and the
    // counter is global, so it goes back to zero for the tests that follow.
    EXPECT_EQ(warm_resets, static_cast<int>(std::size(faults)));
    warm_resets = 0;
}

// rsa_mod_inv reads the status with the compare's width: only the whole register equal to
// PKA_CMP_LESS means "no inverse", only PKA_CMP_EQUAL success; anything else is a fault, which
// calls warm_reset and hands out nothing.
TEST_F(PkaPrimitiveTest, InverseStatusIsReadAsTheWholeRegister) {
    struct Case {
        bool inject;
        uint32_t status;
        U8 expected;
        int warm_resets;
    } cases[] = {
        {false, 0, RSASuccess, 0},
        {true, PKA_CMP_LESS, ModInvNotExsited, 0},
        {true, 0x100u | PKA_CMP_LESS, ModInvNotExsited, 1},
        {true, 0x100u | PKA_CMP_EQUAL, ModInvNotExsited, 1},
        {true, 0u, ModInvNotExsited, 1},
        {true, PKA_CMP_GREATER, ModInvNotExsited, 1},
    };
    const mpz_class n = rnd.odd_exact_bits(200), a = rnd.below(n);
    mpz_class inverse;
    // The uninjected case expects success, so a must have an inverse modulo n. mpz_invert returns
    // 0 when there is none, and the test then stops here.
    ASSERT_NE(mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), n.get_mpz_t()), 0);
    for (const Case& c : cases) {
        // The output starts as 0xEE in each case, so even a partial write on a failing path shows
        // up in the comparison below.
        Bytes A = to_bytes(a, 25), N = to_bytes(n, 25), out(25, 0xEE);
        if (c.inject) {
            model().inject_inverse_status(c.status);
        }
        warm_resets = 0;
        // The operands are the same in every case and do have an inverse, so each refusal follows
        // from the injected status alone. A plain "less" is an ordinary answer without a reset,
        // while the same code with bit 8 also set counts as a fault.
        EXPECT_EQ(rsa_mod_inv(A.data(), N.data(), out.data(), 200, 200), c.expected)
            << std::hex << c.status;
        EXPECT_EQ(warm_resets, c.warm_resets) << std::hex << c.status;
        if (c.expected == RSASuccess) {
            EXPECT_EQ(from_bytes(out), inverse);
        } else {
            EXPECT_EQ(out, Bytes(25, 0xEE)) << "out untouched, status " << std::hex << c.status;
        }
    }
    warm_resets = 0;
}

// ---- Montgomery pre-computation and exponentiation -------------------------------------------

TEST_F(PkaPrimitiveTest, ExponentiationAfterPrecomputationAgainstGmp) {
    // 17 and 1023 bits do not fill whole bytes, so the bit length and the byte length must be kept
    // apart: 17 bits take 3 bytes, and the exponent then has 17 / 3 + 1 = 6 bits.
    for (unsigned bits : {17u, 64u, 512u, 1023u, 2048u}) {
        std::size_t nb = oracle::bytes_of_bits(bits);
        mpz_class n = rnd.odd_exact_bits(bits), a = rnd.below(n), r;
        unsigned ebits = bits / 3 + 1;
        mpz_class e = rnd.exact_bits(ebits);
        mpz_powm(r.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        for (U8 variant : {PKA_MEXP_T_KEYGEN, PKA_MEXP_T_GENERAL}) {
            engine_steps::clear();
            put(PKA_N_AREA, n, nb);
            // The pre-computation needs the modulus in place and has to come before the
            // exponentiation. Base and exponent are loaded only after it, as it may overwrite the
            // operand areas.
            EXPECT_EQ(pka_mgmrpre_calc(static_cast<U16>(bits)), 0);
            put(PKA_A_AREA, a, nb);
            put(PKA_E_AREA, e, oracle::bytes_of_bits(ebits));
            EXPECT_EQ(pka_mexp_calc(variant, static_cast<U16>(bits), static_cast<U16>(ebits)), 0);
            EXPECT_EQ(from_bytes(PKA_A_AREA, nb), r) << bits;
        }
        // Supplied parameters serve the modular multiply only: an exponentiation after them is
        // refused.
        Bytes nbytes = to_bytes(n, nb);
        Bytes h = kelvo::sae::EngineModel::montgomery_parameters(nbytes.data(), nb);
        engine_steps::clear();
        put(PKA_N_AREA, n, nb);
        // The model returns one block: its first 4 bytes go to the B area and the nb bytes after
        // them to the INV area.
        std::memcpy(PKA_B_AREA, h.data(), 4);
        std::memcpy(PKA_INV_AREA, h.data() + 4, nb);
        EXPECT_EQ(pka_mgmrpre_init(static_cast<U16>(bits)), 0);
        put(PKA_A_AREA, a, nb);
        put(PKA_E_AREA, e, oracle::bytes_of_bits(ebits));
        pka_mexp_calc(PKA_MEXP_T_GENERAL, static_cast<U16>(bits), static_cast<U16>(ebits));
        EXPECT_EQ(from_bytes(PKA_A_AREA, nb), a) << bits << ": A left as it was";
        ASSERT_EQ(model().breaches().size(), 1u);
        EXPECT_NE(model().breaches()[0].find("after loaded Montgomery parameters"),
                  std::string::npos)
            << model().breaches()[0];
        // The check above expects exactly one breach, so the list must be emptied before the next
        // modulus adds its own.
        model().clear_breaches();
    }
}

// ---- register sequences ------------------------------------------------------------------------

TEST_F(PkaPrimitiveTest, BitLengthsAreWrittenBeforeTheCommandWord) {
    model().set_write_log(true);
    load(1, 1, 1, 1);
    // Loading clears the engine, which writes registers too. Those entries are dropped so that the
    // log holds only the two primitives.
    model().clear_write_log();
    pka_add_calc(40); // (40 + 1) * 8 = 328: high byte 1, low byte 0x48
    // The compare covers the longer operand plus one bit: 40 * 8 + 1 = 321 = 0x141, so 1 goes into
    // the high register and 0x41 into the low one.
    pka_cmp_calc(3, 40);
    std::vector<W> expected = {{SAE_GPR2_OFFSET, 1},    {SAE_GPR3_OFFSET, 0x48},
                               {SAE_GPR0_OFFSET, 0x80}, {SAE_GPR2_OFFSET, 1},
                               {SAE_GPR3_OFFSET, 0x41}, {SAE_GPR0_OFFSET, 0x84}};
    EXPECT_EQ(model().write_log(), expected);

    engine_steps::clear();
    // 2^299 + 1 is odd and exactly 300 bits long, matching the bit length passed below; 38 bytes
    // hold up to 304 bits.
    put(PKA_N_AREA, (mpz_class(1) << 299) + 1, 38);
    model().clear_write_log();
    pka_mgmrpre_calc(300);
    // Sets bit 8, the top bit of the 9-bit exponent announced in the next call.
    PKA_E_AREA[1] = 1; // after the pre-computation, which leaves the area undefined
    pka_mexp_calc(PKA_MEXP_T_GENERAL, 300, 9);
    // Unlike add and compare, these two write the low register first and give it the whole 300,
    // not just its low byte. The high register gets 300 / 256 = 1, and the command word again
    // comes last.
    expected = {{SAE_GPR3_OFFSET, 300}, {SAE_GPR2_OFFSET, 1},   {SAE_GPR0_OFFSET, 0x90},
                {SAE_GPR3_OFFSET, 300}, {SAE_GPR2_OFFSET, 1},   {SAE_GPR5_OFFSET, 9},
                {SAE_GPR4_OFFSET, 0},   {SAE_GPR0_OFFSET, 0xA6}};
    EXPECT_EQ(model().write_log(), expected);
}

TEST_F(PkaPrimitiveTest, InitAndCloseSequences) {
    rsa_close();
    model().power_on_reset();
    kelvo::rng::reset_counts();
    model().set_write_log(true);
    // Leaves non-zero values in two registers, so the zeros that opening must write there replace
    // something real.
    NORVA_SAE->SAECR = SAE_CR_HASH; // as a hash leaves it
    NORVA_SAE->SAEGPR1 = PKA_CMP_EQUAL;
    model().clear_write_log();

    EXPECT_EQ(rsa_init(), RSASuccess);
    U8 mode = 0, rate = 0;
    kelvo::rng::last_init_args(&mode, &rate);
    EXPECT_EQ(kelvo::rng::init_calls(), 1u);
    EXPECT_EQ(mode, 15);
    EXPECT_EQ(rate, 255);
    std::vector<W> expected = {{SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR},
                               {SAE_CR_OFFSET, 0},
                               {SAE_GPR1_OFFSET, 0},
                               {SAE_GPR0_OFFSET, 0},
                               {SAE_GPR2_OFFSET, 0},
                               {SAE_GPR3_OFFSET, 0},
                               {SAE_GPR4_OFFSET, 0},
                               {SAE_GPR5_OFFSET, 0}};
    EXPECT_EQ(model().write_log(), expected);

    // Fills the memory with a non-zero byte first; otherwise the count of zeros after closing
    // would prove nothing.
    std::memset(SAE_RAM, 0x5A, SAE_RAM_SIZE);
    model().clear_write_log();
    EXPECT_EQ(rsa_close(), RSASuccess);
    // The clear is issued while the engine is still enabled, and only then is the enable bit
    // dropped.
    expected = {{SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR}, {SAE_HCR_OFFSET, 0}};
    EXPECT_EQ(model().write_log(), expected);
    EXPECT_EQ(std::count(SAE_RAM, SAE_RAM + SAE_RAM_SIZE, 0), SAE_RAM_SIZE) << "memory wiped";

    // A closed engine refuses work: the model reports it.
    pka_add_calc(1);
    ASSERT_EQ(model().breaches().size(), 1u);
    EXPECT_NE(model().breaches()[0].find("disabled"), std::string::npos);
    model().clear_breaches();
    rsa_init();
}

// ---- byte-string tools -------------------------------------------------------------------------

TEST(ByteTools, CompareU8Cases) {
    // Order 0 takes the first byte as the least significant. Both 1 and 7 take it as the most
    // significant, so the flag is not limited to 0 and 1.
    struct Case {
        Bytes a, b;
        U16 endian;
        U8 expected;
    } cases[] = {
        {{0x05, 0x00, 0x00}, {0x05}, 0, RSA_CMP_EQUAL},
        {{}, {}, 0, RSA_CMP_EQUAL},
        {{}, {}, 1, RSA_CMP_EQUAL},
        {{0x00, 0x01, 0x03}, {0x01, 0x02}, 1, RSA_CMP_GREATER},
        {{0x00, 0x00}, {0x00}, 1, RSA_CMP_EQUAL},
        {{0x01, 0x02}, {0x02, 0x01}, 0, RSA_CMP_GREATER}, // 0x0201 vs 0x0102
        {{0x01, 0x02}, {0x02, 0x01}, 7, RSA_CMP_LESS},    // 0x0102 vs 0x0201
        {{0xFF}, {0x00, 0x01}, 0, RSA_CMP_LESS},          // longer significant length wins
        {{0x00, 0x00, 0x01}, {0xFF, 0xFF}, 1, RSA_CMP_LESS},
    };
    // An empty vector may hand out a null pointer, so the empty cases also need the compare to
    // read nothing at length 0.
    for (Case& c : cases) {
        EXPECT_EQ(compare_u8(c.a.data(), static_cast<U16>(c.a.size()), c.b.data(),
                             static_cast<U16>(c.b.size()), c.endian),
                  c.expected);
    }
}

TEST(ByteTools, CompareU8AgainstGmpBothOrders) {
    oracle::Random rnd(0xC0u);
    for (int i = 0; i < 2000; ++i) {
        std::size_t alen = rnd.between(0, 40), blen = rnd.between(0, 40);
        // Shifting down by a random number of whole bytes often leaves zero bytes at the top, so
        // the stored length and the significant length differ.
        mpz_class a = rnd.below(mpz_class(1) << (8 * alen)) >> (8 * rnd.between(0, alen));
        mpz_class b = i % 3 == 0 ? a : rnd.below(mpz_class(1) << (8 * blen));
        // Every third b is a copy of a and may not fit the length drawn for b. With 10 significant
        // bytes and blen 4, blen grows to 10 so that no byte is lost.
        if (oracle::bitlen(b) > 8 * blen) {
            blen = significant(b);
        }
        U8 expected = a == b ? RSA_CMP_EQUAL : (a > b ? RSA_CMP_GREATER : RSA_CMP_LESS);
        Bytes la = to_bytes(a, alen), lb = to_bytes(b, blen);
        EXPECT_EQ(compare_u8(la.data(), U16(alen), lb.data(), U16(blen), 0), expected);
        EXPECT_EQ(rsa_compare(la.data(), U16(alen), lb.data(), U16(blen)), expected);
        Bytes ba(la.rbegin(), la.rend()), bb(lb.rbegin(), lb.rend());
        EXPECT_EQ(compare_u8(ba.data(), U16(alen), bb.data(), U16(blen), 1), expected);
    }
}

TEST(ByteTools, MemcpyReverse) {
    Bytes five = {1, 2, 3, 4, 5};
    // Source and destination are the same buffer, so bytes must be swapped in pairs rather than
    // copied across. The odd length adds a middle byte that stays in place.
    memcpy_reverse(five.data(), five.data(), 5);
    EXPECT_EQ(five, (Bytes{5, 4, 3, 2, 1}));
    Bytes four = {1, 2, 3, 4};
    memcpy_reverse(four.data(), four.data(), 4);
    EXPECT_EQ(four, (Bytes{4, 3, 2, 1}));
    Bytes dst = {9, 9, 9, 9};
    memcpy_reverse(dst.data(), four.data(), 3);
    EXPECT_EQ(dst, (Bytes{2, 3, 4, 9}));
    memcpy_reverse(dst.data(), four.data(), 0);
    EXPECT_EQ(dst, (Bytes{2, 3, 4, 9})) << "length 0 writes nothing";
}

TEST(ByteTools, GetBitlen) {
    struct Case {
        Bytes a;
        U16 expected;
    } cases[] = {{{0x00, 0x01}, 9}, {{0x00, 0x00}, 0}, {{}, 0},
                 {{0xFF}, 8},       {{0x01}, 1},       {{0xFF, 0x7F, 0x00}, 15}};
    for (Case& c : cases) {
        EXPECT_EQ(rsa_getbitlen(c.a.data(), static_cast<U16>(c.a.size())), c.expected);
    }
    oracle::Random rnd(0xB1u);
    // A step of 7 shares no factor with 8, so the top bit visits each position within a byte. The
    // three extra zero bytes must not count towards the length.
    for (std::size_t bits = 1; bits <= 2048; bits += 7) {
        Bytes b = to_bytes(rnd.exact_bits(bits), oracle::bytes_of_bits(bits) + 3);
        EXPECT_EQ(rsa_getbitlen(b.data(), static_cast<U16>(b.size())), bits);
    }
}

TEST(ByteTools, CheckPattern) {
    Bytes all(37, RSA_CHECK_PATTERN);
    EXPECT_EQ(rsa_chk_equ_pattern(all.data(), 37), 0);
    EXPECT_EQ(rsa_chk_equ_pattern(nullptr, 0), 0);
    // Flips one bit in the first, a middle and the last byte, so a check that stops early or skips
    // an end is caught.
    for (std::size_t i : {0u, 18u, 36u}) {
        Bytes one_off = all;
        one_off[i] ^= 1;
        EXPECT_EQ(rsa_chk_equ_pattern(one_off.data(), 37), 1) << i;
    }
}

// ---- random draw -------------------------------------------------------------------------------

TEST_F(PkaPrimitiveTest, RandomDrawForEveryBitLength) {
    std::size_t short_of_top = 0;
    for (U16 bits = 1; bits <= 2048; ++bits) {
        std::size_t len = oracle::bytes_of_bits(bits);
        Bytes buf(len + 8, 0xEE);
        ASSERT_EQ(rsa_get_rand(buf.data(), bits), 0) << bits;
        mpz_class v = from_bytes(buf.data(), len);
        EXPECT_NE(v, 0) << bits;
        EXPECT_LE(oracle::bitlen(v), bits) << bits;
        short_of_top += oracle::bitlen(v) < bits;
        EXPECT_EQ(std::count(buf.begin() + len, buf.end(), 0xEE), 8) << "wrote past the number";
    }
    // About half of the 2048 draws, some 1024, should have a clear top bit. A draw that forced the
    // bit would count none, and 700 leaves ample room for chance.
    EXPECT_GT(short_of_top, 700u) << "the top bit is not forced";

    Bytes twelve(3, 0xEE);
    kelvo::rng::set_source([](uint8_t* b, std::size_t n) { std::memset(b, 0xFF, n); });
    // 12 bits take two bytes: the first stays 0xFF, the second is masked to 0x0F, and the third
    // must keep its 0xEE.
    EXPECT_EQ(rsa_get_rand(twelve.data(), 12), 0);
    EXPECT_EQ(twelve, (Bytes{0xFF, 0x0F, 0xEE}));
}

TEST_F(PkaPrimitiveTest, RandomDrawRetriesZeroAndGivesUpAfter256) {
    Bytes buf(4, 0xEE);
    kelvo::rng::reset_counts();
    EXPECT_EQ(rsa_get_rand(buf.data(), 0), 1);
    EXPECT_EQ(buf, Bytes(4, 0xEE)) << "bitlen 0 draws nothing";
    EXPECT_EQ(kelvo::rng::draw_calls(), 0u);

    // Only bits above the requested length are set: every masked draw is zero.
    kelvo::rng::set_source([](uint8_t* b, std::size_t n) {
        std::memset(b, 0, n);
        // A 12-bit draw keeps only the low four bits of its second byte, and 0xF0 & 0x0F is 0, so
        // the draw is repeated until the limit of 256.
        b[n - 1] = 0xF0;
    });
    EXPECT_EQ(rsa_get_rand(buf.data(), 12), 1);
    EXPECT_EQ(kelvo::rng::draw_calls(), 256u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0) << "the last (zero) draw stays";

    int calls = 0;
    kelvo::rng::set_source([&calls](uint8_t* b, std::size_t n) {
        std::memset(b, 0, n);
        // The 255th draw is the first non-zero one, giving the value 1. The function must accept
        // it and stop there, which the final count of calls confirms.
        if (++calls == 255) {
            b[0] = 1;
        }
    });
    EXPECT_EQ(rsa_get_rand(buf.data(), 9), 0) << "a non-zero draw within 256 tries";
    EXPECT_EQ(calls, 255);
}

} // namespace
