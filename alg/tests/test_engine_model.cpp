// The engine model on its own, driven through the registers and memory exactly as firmware would,
// with GMP and OpenSSL as the oracles. No library function is used here.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "algorithm.h"
#include "bigint_oracle.h"
#include "engine_steps.h"
#include "sae_engine.h"
#include "sha_constants_oracle.h"

using kelvo::sae::EngineModel;
using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

// Fixture that gives each test a freshly reset engine and the small steps to drive it: load
// operands with put(), announce their length with bitlen(), start a command with run(), then read
// the result with get() and look at the recorded breaches. The helpers that touch only registers
// and memory are static, so the captureless lambdas in the strict-mode table can call them too.
class EngineModelTest : public ::testing::Test {
protected:
    // One model instance is shared by the whole test program, so whatever a test changes in it
    // lasts until the next reset.
    EngineModel& model = EngineModel::instance();
    // Seeded with a constant, and gtest builds a new fixture object for each test, so the operands
    // a test draws do not depend on which tests ran before it.
    oracle::Random rnd{0xE1u};

    // The reset comes first because the model outlives the test. Tests that count on strict mode
    // do not switch it on themselves, and the lenient ones do not switch it back, so both rely on
    // this reset. The wait for the clear to finish must precede any operand write. The strict-mode
    // table calls this again before each of its cases.
    void SetUp() override {
        model.power_on_reset();
        NORVA_SAE->SAEHCR = SAE_HCR_ENABLE | SAE_HCR_CLEAR;
        NORVA_SAE->SAECR = SAE_CR_PKA;
        engine_steps::wait_clear();
    }
    // Turns each recorded breach into a failure of its own and leaves the list as it was, so a
    // later call in the same test reports the same breaches again.
    void expect_no_breach() {
        for (const auto& b : model.breaches()) {
            ADD_FAILURE() << "unexpected breach: " << b;
        }
    }
    // Passes if at least one recorded breach contains the text; further breaches beside it do not
    // fail the test. The list is emptied at the end, so the next check in a loop cannot be
    // satisfied by a breach from an earlier case.
    void expect_breach(const std::string& part) {
        bool found = false;
        for (const auto& b : model.breaches()) {
            found = found || b.find(part) != std::string::npos;
        }
        EXPECT_TRUE(found) << "no breach mentioning '" << part << "'";
        model.clear_breaches();
    }
    // Writes the value least significant byte first, padded with zeros to len bytes. Bytes beyond
    // len keep what they held, so a short operand needs a clear before it or a len that covers the
    // announced bit length.
    static void put(unsigned offset, const mpz_class& v, std::size_t len) {
        Bytes b = to_bytes(v, len);
        std::copy(b.begin(), b.end(), SAE_RAM + offset);
    }
    static mpz_class get(unsigned offset, std::size_t len) {
        return from_bytes(SAE_RAM + offset, len);
    }
    // GPR2 takes the multiples of 256 and GPR3 the whole number, of which the engine counts just
    // the low byte. For 300 bits GPR2 is 1 and GPR3 is 0x12C, whose low byte is 44, and 256 + 44 =
    // 300. The order of the two writes matters to the register-write log test, which expects GPR2
    // before GPR3.
    static void bitlen(unsigned bits) {
        NORVA_SAE->SAEGPR2 = bits / 256;
        NORVA_SAE->SAEGPR3 = bits;
    }
    // The same split for the exponent, in a register pair of its own, so an exponent can be
    // shorter than the modulus whose length bitlen() sets.
    static void exp_bitlen(unsigned bits) {
        NORVA_SAE->SAEGPR4 = bits / 256;
        NORVA_SAE->SAEGPR5 = bits;
    }
    // N = 11 with the engine's own pre-computation for it.
    static void precompute_eleven() {
        // Writes the lowest byte only and so needs the rest of the N area to be zero already. 11
        // is 1011 in binary, hence the length of 4, which stays in the registers for the command
        // that follows.
        PKA_N_AREA[0] = 11;
        bitlen(4);
        run(PKA_CMD_MGMR_CALC);
    }
    static void run(uint32_t command) { engine_steps::run(command); }
    static void clear() { engine_steps::clear(); }
};

// ---- add, subtract, shifts, compare over many byte lengths -----------------------------------

TEST_F(EngineModelTest, AddSubShiftMatchGmpOverLengths) {
    // Each length from 1 to 20 bytes, then steps of 37: 57, 94 and so on up to 279. The short
    // lengths cover every position inside a 32-bit word.
    for (std::size_t n = 1; n <= 300; n += (n < 20 ? 1 : 37)) {
        const mpz_class mod = mpz_class(1) << (8 * n);
        for (int round = 0; round < 3; ++round) {
            // The first round fills all 8 * n bits. Later rounds drop at most 7, so the top byte
            // of A is still non-zero and A really occupies n bytes.
            mpz_class a = rnd.exact_bits(8 * n - (round == 0 ? 0 : rnd.between(0, 7)));
            // Drawn from 0 to a inclusive, so the subtraction cannot go below zero in the rounds
            // that keep this B.
            mpz_class b = rnd.below(a + 1);
            if (round == 0) {
                b = mod - 1; // every byte carries
            }
            // Addition and left shift are given one byte more than the operands because their
            // result can outgrow n bytes: with n = 1, 128 + 255 = 383 needs 9 bits. Subtraction
            // and right shift cannot grow, so 8 * n bits are enough.
            struct Case {
                uint32_t cmd;
                unsigned bits;
                mpz_class expected;
            } cases[] = {
                {PKA_CMD_ADD, unsigned(8 * (n + 1)), a + b},
                {PKA_CMD_SUB, unsigned(8 * n), a >= b ? mpz_class(a - b) : mpz_class(0)},
                {PKA_CMD_LSHIFT, unsigned(8 * (n + 1)), a * 2},
                {PKA_CMD_RSHIFT, unsigned(8 * n), a / 2},
            };
            for (const Case& c : cases) {
                // The all-ones B of the first round exceeds A unless A is all ones as well. Strict
                // mode would report that as a breach, which the final check of this test does not
                // allow.
                if (c.cmd == PKA_CMD_SUB && a < b) {
                    continue;
                }
                clear();
                put(PKA_A_OFFSET, a, n);
                put(PKA_B_OFFSET, b, n);
                bitlen(c.bits);
                run(c.cmd);
                // Reads one byte past the longest announced length, so a carry or stray byte
                // written too high shows up as a wrong value.
                EXPECT_EQ(get(PKA_A_OFFSET, n + 2), c.expected) << std::hex << c.cmd << " n=" << n;
            }
        }
    }
    expect_no_breach();
}

TEST_F(EngineModelTest, CompareLeavesTheThreeCodes) {
    struct Case {
        mpz_class a, b;
        uint32_t code;
    } cases[] = {
        {5, 5, PKA_CMP_EQUAL},
        {mpz_class(1) << 200, (mpz_class(1) << 200) - 1, PKA_CMP_GREATER},
        {0, 1, PKA_CMP_LESS},
        {0, 0, PKA_CMP_EQUAL},
    };
    // In the second case A is 1 in byte 25 with zeros below, and B is 0 there with 0xFF in all
    // lower bytes. A compare that let the low bytes decide would give the opposite answer. Both
    // values fit in the 26 bytes written, and the announced 209 bits reach one bit past them.
    for (const Case& c : cases) {
        clear();
        put(PKA_A_OFFSET, c.a, 26);
        put(PKA_B_OFFSET, c.b, 26);
        bitlen(26 * 8 + 1);
        run(PKA_CMD_CMP);
        EXPECT_EQ(NORVA_SAE->SAEGPR1, c.code);
    }
    model.inject_compare_status(0x11);
    for (uint32_t expected : {0x11u, PKA_CMP_EQUAL}) { // an injected fault lasts one compare
        // No length is set in this loop: it relies on the 209 bits last announced above.
        clear();
        put(PKA_A_OFFSET, 5, 26);
        put(PKA_B_OFFSET, 5, 26);
        run(PKA_CMD_CMP);
        EXPECT_EQ(NORVA_SAE->SAEGPR1, expected);
    }
    expect_no_breach();
}

// The status belongs to the compare or inverse just finished: a clear or any other command leaves
// none of the codes behind, so a library that reads a stale status sees a fault.
TEST_F(EngineModelTest, StatusDoesNotOutliveAClearOrTheNextCommand) {
    // Tests the low byte as well as the whole word, so a left-over value also counts as a code for
    // a reader that looks at one byte of the status.
    auto is_code = [](uint32_t v) {
        const uint32_t low = v & 0xFFu;
        return v == PKA_CMP_EQUAL || v == PKA_CMP_GREATER || v == PKA_CMP_LESS ||
               low == PKA_CMP_EQUAL || low == PKA_CMP_GREATER || low == PKA_CMP_LESS;
    };
    // Repeated so that a left-over status which matches a code only now and then has many chances
    // to be caught.
    for (int i = 0; i < 50; ++i) {
        clear();
        put(PKA_A_OFFSET, 7, 4);
        put(PKA_B_OFFSET, 7, 4);
        bitlen(33);
        run(PKA_CMD_CMP);
        ASSERT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_EQUAL);
        bitlen(32);
        run(PKA_CMD_RSHIFT);
        EXPECT_FALSE(is_code(NORVA_SAE->SAEGPR1)) << "after a shift: " << NORVA_SAE->SAEGPR1;
        bitlen(33);
        // The shift has turned A from 7 into 3, so B must become 3 for the compare to report
        // equality again. Five bytes are written because a length of 33 bits reaches into the
        // fifth.
        put(PKA_B_OFFSET, 3, 5);
        run(PKA_CMD_CMP);
        ASSERT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_EQUAL);
        clear();
        EXPECT_FALSE(is_code(NORVA_SAE->SAEGPR1)) << "after a clear: " << NORVA_SAE->SAEGPR1;
    }
    expect_no_breach();
}

TEST_F(EngineModelTest, BitLengthIsHighByteTimes256PlusLowByteOfGpr3) {
    clear();
    // GPR2 = 8 alone gives 8 * 256 = 2048 bits. If the engine added all of GPR3 instead of its low
    // byte, the length would come out as 4096. The set lowest bit is dropped by the shift, which
    // leaves exactly 2^2046.
    put(PKA_A_OFFSET, (mpz_class(1) << 2047) + 1, 256); // 2048 bits
    NORVA_SAE->SAEGPR2 = 8;
    NORVA_SAE->SAEGPR3 = 0x800; // whole length in GPR3: only its low byte (0) counts
    run(PKA_CMD_RSHIFT);
    EXPECT_EQ(get(PKA_A_OFFSET, 256), mpz_class(1) << 2046);
    expect_no_breach();
}

// ---- multiply, reduction, inverse ------------------------------------------------------------

TEST_F(EngineModelTest, MultiplyReduceInverseMatchGmp) {
    for (unsigned bits : {8u, 17u, 64u, 255u, 1024u, 2048u}) {
        mpz_class a = rnd.exact_bits(bits), b = rnd.exact_bits(bits / 2 + 1);
        clear();
        put(PKA_A_OFFSET, a, oracle::bytes_of_bits(bits));
        put(PKA_B_OFFSET, b, oracle::bytes_of_bits(bits / 2 + 1));
        // The product of a value of bits length and one of bits / 2 + 1 has at most the sum of the
        // two lengths: for 8 bits that is 8 + 5 = 13.
        bitlen(bits + bits / 2 + 1);
        run(PKA_CMD_MUL);
        // Compares the whole A area, so anything other than zero above the product fails too.
        EXPECT_EQ(get(PKA_A_OFFSET, PKA_A_SIZE), a * b) << bits;

        mpz_class n = rnd.exact_bits(bits);
        std::size_t nb = oracle::bytes_of_bits(bits);
        // Twice the length of the modulus is the longest value the reduction accepts, so this runs
        // right at the limit. The length announced is that of the modulus, not of B.
        mpz_class big = rnd.exact_bits(2 * bits);
        clear();
        put(PKA_N_OFFSET, n, nb);
        put(PKA_B_OFFSET, big, oracle::bytes_of_bits(2 * bits));
        bitlen(bits);
        run(PKA_CMD_MOD);
        EXPECT_EQ(get(PKA_B_OFFSET, PKA_B_SIZE), big % n) << bits;

        // Makes the modulus odd without changing its length; even moduli have a test of their own
        // below.
        n |= 1;
        mpz_class x = rnd.below(n) | 1, inv;
        clear();
        put(PKA_N_OFFSET, n, nb);
        // Pads the operand with five more zero bytes than the modulus length needs.
        put(PKA_INV_OFFSET, x, oracle::bytes_of_bits(bits + 40)); // zero bytes above it
        bitlen(bits);
        run(PKA_CMD_MODINV);
        // The random operand may share a factor with the modulus, as 3 does with 129, so GMP
        // decides which status is expected. The result area is checked only when an inverse
        // exists.
        if (mpz_invert(inv.get_mpz_t(), x.get_mpz_t(), n.get_mpz_t()) != 0) {
            EXPECT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_EQUAL);
            EXPECT_EQ(get(PKA_INV_RESULT_OFFSET, nb), inv) << bits;
        } else {
            EXPECT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_LESS);
        }
    }
    expect_no_breach();
}

TEST_F(EngineModelTest, InverseReportsNoInverseAndWorksForEvenModuli) {
    clear();
    // 2 and 4 share the factor 2, so no inverse exists. 4 is 100 in binary, hence the length of 3.
    put(PKA_N_OFFSET, 4, 1);
    put(PKA_INV_OFFSET, 2, 1);
    bitlen(3);
    run(PKA_CMD_MODINV);
    EXPECT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_LESS);

    clear();
    // An even modulus of 12 bits that does have an inverse for 17: 17 * 2753 = 46801 = 15 * 3120 +
    // 1.
    put(PKA_N_OFFSET, 3120, 2); // phi of 61 * 53
    put(PKA_INV_OFFSET, 17, 1);
    bitlen(12);
    run(PKA_CMD_MODINV);
    EXPECT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_EQUAL);
    EXPECT_EQ(get(PKA_INV_RESULT_OFFSET, 2), 2753);
    expect_no_breach();
}

// ---- Montgomery state, modular multiply and exponentiation -------------------------------------

TEST_F(EngineModelTest, ModmulAndBothExponentiationsAfterPrecomputation) {
    for (unsigned bits : {9u, 64u, 521u, 2048u}) {
        std::size_t nb = oracle::bytes_of_bits(bits);
        mpz_class n = rnd.odd_exact_bits(bits);
        // The exponent is three bits shorter than the modulus, so an engine that took the modulus
        // length for the exponent would not pass unnoticed as the same setting. The modulus is odd
        // because Montgomery arithmetic needs it coprime to a power of two.
        mpz_class a = rnd.below(n), b = rnd.below(n), e = rnd.exact_bits(bits - 3), r;
        clear();
        put(PKA_N_OFFSET, n, nb);
        bitlen(bits);
        run(PKA_CMD_MGMR_CALC);
        put(PKA_A_OFFSET, a, nb);
        put(PKA_B_OFFSET, b, nb);
        // Uses the bit length set before the pre-computation, as do both exponentiations below;
        // only the exponent length is announced separately.
        run(PKA_CMD_MODMUL);
        EXPECT_EQ(get(PKA_A_OFFSET, nb), a * b % n) << bits;

        // Both variants run from the one pre-computation made above. The operands are loaded again
        // each time because the command before has replaced A and left junk in E and B.
        for (uint32_t variant : {PKA_MEXP_T_KEYGEN, PKA_MEXP_T_GENERAL}) {
            put(PKA_N_OFFSET, n, nb); // the multiply does not keep N; the pre-computation stands
            put(PKA_A_OFFSET, a, nb);
            put(PKA_E_OFFSET, e, nb);
            // B starts at zero so that the later check for a non-zero B shows that the engine
            // itself wrote there.
            put(PKA_B_OFFSET, 0, nb);
            // For 2048 bits the exponent has 2045: GPR4 is 7 and the low byte of GPR5 is 253, and
            // 7 * 256 + 253 = 2045.
            NORVA_SAE->SAEGPR5 = bits - 3;
            NORVA_SAE->SAEGPR4 = (bits - 3) / 256;
            run(PKA_CMD_MEXP | variant);
            mpz_powm(r.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
            EXPECT_EQ(get(PKA_A_OFFSET, nb), r) << bits;
            EXPECT_EQ(get(PKA_N_OFFSET, nb), n) << "N kept for the next exponentiation";
            // Neither variant promises what E and B hold afterwards: the model leaves junk, so a
            // library that reads the exponent back from either finds something else.
            EXPECT_NE(get(PKA_E_OFFSET, nb), e) << bits;
            EXPECT_NE(get(PKA_B_OFFSET, nb), e) << bits;
            EXPECT_NE(get(PKA_B_OFFSET, nb), 0) << bits;
        }
    }
    expect_no_breach();
}

TEST_F(EngineModelTest, LenientStalePrecomputationGivesAWrongAnswer) {
    // Without strict mode a breach is still recorded but the command goes on to compute, so the
    // wrong result itself can be examined.
    model.set_strict(false);
    mpz_class n1 = rnd.odd_exact_bits(256), n2 = rnd.odd_exact_bits(256);
    mpz_class a = rnd.below(n2), b = rnd.below(n2);
    struct Case {
        const char* name;
        bool precompute_n1_instead;
        bool clear_after;
    } cases[] = {{"pre-computation for another N", true, false},
                 {"pre-computation wiped by a clear", false, true}};
    for (const Case& c : cases) {
        clear();
        // The clear case prepares for the right modulus, so the clear is the only thing that can
        // spoil its state. In the other case the state is intact but belongs to n1, while n2 is in
        // the N area when the multiply starts.
        put(PKA_N_OFFSET, c.precompute_n1_instead ? n1 : n2, 32);
        bitlen(256);
        run(PKA_CMD_MGMR_CALC);
        if (c.clear_after) {
            clear();
        }
        put(PKA_N_OFFSET, n2, 32);
        put(PKA_A_OFFSET, a, 32);
        put(PKA_B_OFFSET, b, 32);
        run(PKA_CMD_MODMUL);
        EXPECT_NE(get(PKA_A_OFFSET, 32), a * b % n2) << c.name;
        expect_breach("without a Montgomery pre-computation");
    }
}

TEST_F(EngineModelTest, SuppliedMontgomeryParametersMustBelongToN) {
    mpz_class n = rnd.odd_exact_bits(300), other = rnd.odd_exact_bits(300);
    mpz_class a = rnd.below(n), b = rnd.below(n);
    Bytes nbytes = to_bytes(n, 38), obytes = to_bytes(other, 38);
    Bytes h = EngineModel::montgomery_parameters(nbytes.data(), nbytes.size());
    ASSERT_EQ(h.size(), 4u + 38u);
    // Independent check of the parameter format: word * n = -1 mod 2^32, bytes = R^2 mod n.
    mpz_class word = from_bytes(h.data(), 4), two32 = mpz_class(1) << 32;
    // The first four bytes hold the negated inverse of N modulo 2^32, so multiplying by N must
    // give 0xFFFFFFFF in the low word.
    EXPECT_EQ(mpz_class(word * n % two32), two32 - 1);
    // R is a power of two with a whole number of 32-bit words: 300 bits round up to ten words, so
    // R = 2^320 and R squared = 2^640.
    EXPECT_EQ(from_bytes(h.data() + 4, 38), (mpz_class(1) << (2 * 320)) % n);

    for (bool right : {true, false}) {
        // The wrong set belongs to another modulus of the same length, so its size cannot give it
        // away, only its contents.
        Bytes params = right ? h : EngineModel::montgomery_parameters(obytes.data(), 38);
        clear();
        put(PKA_N_OFFSET, n, 38);
        // The word goes to the start of the B area and R squared to the INV area. Factor B
        // overwrites that word further down, which is why it may be loaded only after the init
        // command has run.
        std::memcpy(PKA_B_AREA, params.data(), 4);
        std::memcpy(PKA_INV_AREA, params.data() + 4, 38);
        bitlen(300);
        run(PKA_CMD_MGMR_INIT);
        put(PKA_A_OFFSET, a, 38);
        put(PKA_B_OFFSET, b, 38);
        run(PKA_CMD_MODMUL);
        if (right) {
            EXPECT_EQ(get(PKA_A_OFFSET, 38), a * b % n);
            expect_no_breach();
        } else {
            EXPECT_EQ(get(PKA_A_OFFSET, 38), a) << "strict mode leaves A as it was";
            expect_breach("do not belong to N");
        }
    }
}

// ---- divider, both byte orders ----------------------------------------------------------------

TEST_F(EngineModelTest, DividerInBothByteOrders) {
    for (bool big_endian : {false, true}) {
        for (unsigned words : {1u, 2u, 7u, 191u}) {
            // Five bits short of full, so the most significant word starts with zero bits yet is
            // not zero: one word gives a 27-bit dividend.
            mpz_class dividend = rnd.exact_bits(32 * words - 5);
            uint32_t divisor = static_cast<uint32_t>(rnd.exact_bits(17).get_ui()) | 3u;
            NORVA_SAE->SAECR = big_endian ? SAE_CR_BYTE_SWAP : SAE_CR_PKA;
            clear();
            // Word order most significant first; bytes inside words as SAECR selects.
            Bytes le = to_bytes(dividend, 4 * words);
            for (unsigned w = 0; w < words; ++w) {
                for (unsigned i = 0; i < 4; ++i) {
                    // Word 0 in memory is the most significant. With two words, its bytes come
                    // from le[4] to le[7] in little-endian order and from le[7] down to le[4] in
                    // big-endian order. The first four bytes of the area are left for the divisor,
                    // hence the offset of 4.
                    unsigned src = 4 * (words - 1 - w) + (big_endian ? 3 - i : i);
                    SAE_DIV_AREA[4 + 4 * w + i] = le[src];
                }
            }
            for (unsigned i = 0; i < 4; ++i) {
                // A divisor of 0x10003 is stored as 03 00 01 00 in little-endian order and as 00
                // 01 00 03 in big-endian order.
                SAE_DIV_AREA[i] =
                    static_cast<uint8_t>(divisor >> (big_endian ? 24 - 8 * i : 8 * i));
            }
            // The divider takes its length as a count of 32-bit words, not bits, so bitlen() does
            // not fit here.
            NORVA_SAE->SAEGPR3 = words;
            NORVA_SAE->SAEGPR2 = 0;
            run(SAE_CMD_DIV);
            // Reassembles an output word in the byte order under test. The remainder is the first
            // word; the quotient follows with its most significant word first, so the loop below
            // shifts by 32 before adding each one.
            auto word_at = [&](unsigned off) {
                uint32_t v = 0;
                for (unsigned i = 0; i < 4; ++i) {
                    v |= uint32_t(SAE_DIV_OUT[off + i]) << (big_endian ? 24 - 8 * i : 8 * i);
                }
                return v;
            };
            EXPECT_EQ(word_at(0), mpz_class(dividend % divisor).get_ui());
            mpz_class quotient;
            for (unsigned w = 0; w < words; ++w) {
                quotient = (quotient << 32) + word_at(4 + 4 * w);
            }
            EXPECT_EQ(quotient, dividend / divisor) << words << (big_endian ? " BE" : " LE");
        }
    }
    expect_no_breach();
}

// ---- hash unit ------------------------------------------------------------------------------

TEST_F(EngineModelTest, HashUnitCompressesWithSha512ConstantsInMemoryAndNoOthers) {
    const std::string msg = "abc";
    // One padded SHA-512 block: the message, the 0x80 marker, zeros, and the length in bits as a
    // big-endian number at the end. Three bytes are 24 bits, which fits in the last byte.
    Bytes block(128, 0);
    std::memcpy(block.data(), msg.data(), msg.size());
    block[msg.size()] = 0x80;
    block[127] = static_cast<uint8_t>(8 * msg.size());
    NORVA_SAE->SAECR = SAE_CR_HASH;
    // Selects the algorithm without starting anything. Each load() only adds the busy bit to this
    // value, so the selection has to survive the clear.
    NORVA_SAE->SAEGPR0 = SAE_HASH_CMD_SHA512;
    // Runs one block from the initial state and returns a copy of the state afterwards. The clear
    // must come before the copies, since it would wipe them. The 640 bytes are SHA-512's 80
    // constants of 8 bytes each.
    auto load = [&](const Bytes& k) {
        clear();
        Bytes iv = sha_oracle::words_be(sha_oracle::sha512_iv());
        std::memcpy(SAE_HASH_STATE, iv.data(), 64);
        std::memcpy(SAE_HASH_BLOCK, block.data(), 128);
        std::memcpy(SAE_HASH_K, k.data(), 640);
        NORVA_SAE->SAEGPR0 |= SAE_GPR0_BUSY;
        engine_steps::wait_bit(NORVA_SAE->SAEGPR0, SAE_GPR0_BUSY, "hash block");
        return Bytes(SAE_HASH_STATE, SAE_HASH_STATE + 64);
    };
    Bytes expected(64);
    SHA512(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), expected.data());
    Bytes k = sha_oracle::words_be(sha_oracle::sha512_k());
    // The message fits in one block, so the state after it is already the full digest that OpenSSL
    // returns.
    EXPECT_EQ(load(k), expected);
    EXPECT_EQ(Bytes(SAE_HASH_K, SAE_HASH_K + 640), k) << "the constants stay for the next block";
    expect_no_breach();
    // A unit that absorbed with whatever constants it found would hide a library that never
    // loaded them: a wrong constant is a breach, and nothing is absorbed.
    k[639] ^= 1;
    const Bytes iv = sha_oracle::words_be(sha_oracle::sha512_iv());
    // load() has put the initial state back, so reading it unchanged shows that the refused block
    // did not touch the state. The count below stays at one for the same reason.
    EXPECT_EQ(load(k), iv);
    expect_breach("round constants");
    EXPECT_EQ(model.counts().hash_blocks, 1u);
}

// ---- what a command leaves in the areas it does not name as its result ------------------------

struct Area {
    // A stretch of engine memory to watch, given as an offset from SAE_RAM; the name serves the
    // failure messages.
    const char* name;
    unsigned offset, size;
};
const Area kN{"PKA_N_AREA", PKA_N_OFFSET, 32}, kE{"PKA_E_AREA", PKA_E_OFFSET, 32},
    kAbove{"PKA_A_AREA above the operands", PKA_A_OFFSET + 64, 32},
    kB{"PKA_B_AREA", PKA_B_OFFSET, 32}, kDiv{"SAE_DIV_AREA", SAE_DIV_OFFSET, 12},
    kSpare{"the unnamed end", 0x1F00, 32};

TEST_F(EngineModelTest, WhatACommandNeitherWritesNorKeepsIsJunkAfterwards) {
    struct Case {
        const char* name;
        uint32_t command;
        std::vector<Area> kept, junk;
    } cases[] = {
        {"add", PKA_CMD_ADD, {kAbove, kB}, {kN, kE, kDiv, kSpare}},
        {"compare", PKA_CMD_CMP, {kAbove}, {kN, kE, kB, kDiv, kSpare}},
        {"multiply", PKA_CMD_MUL, {kAbove}, {kN, kE, kB, kDiv, kSpare}},
        {"pre-computation", PKA_CMD_MGMR_CALC, {kN, kAbove}, {kE, kB, kDiv, kSpare}},
        // Only the multiply keeps A beyond its result; the modular multiply and both
        // exponentiations promise nothing there.
        {"modular multiply", PKA_CMD_MODMUL, {}, {kN, kE, kAbove, kB, kDiv, kSpare}},
        {"exponentiation", PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN, {kN}, {kE, kAbove, kB, kDiv, kSpare}},
        {"general exponentiation",
         PKA_CMD_MEXP | PKA_MEXP_T_GENERAL,
         {kN},
         {kE, kAbove, kB, kDiv, kSpare}},
        {"division", SAE_CMD_DIV, {kAbove, kDiv}, {kN, kE, kB, kSpare}},
    };
    const uint8_t pattern = 0x3C;
    for (const Case& c : cases) {
        clear();
        // Gives every case the state for N = 11, because the modular multiply and both
        // exponentiations are refused without it. It runs before the areas are filled, since it
        // leaves junk in most of them itself.
        PKA_N_AREA[0] = 11;
        bitlen(4);
        run(PKA_CMD_MGMR_CALC);
        for (const Area& a : {kAbove, kB, kDiv, kSpare, kE}) {
            // A known non-zero fill for the watched areas. The places that hold operands are
            // zeroed again below, so the pattern remains only beyond them.
            std::memset(SAE_RAM + a.offset, pattern, a.size);
        }
        std::memset(PKA_E_AREA, 0, 256);
        std::memset(PKA_B_AREA, 0, 32);
        std::memset(SAE_DIV_AREA, 0, 12);
        if (c.command != PKA_CMD_MGMR_CALC) {
            std::memset(SAE_RAM + kE.offset + 8, pattern, kE.size - 8); // beyond E's operand
        }
        // Small operands every command accepts: N = 11, A = 2, B = 0, E = 3, 5 / 3 for the divider.
        PKA_A_AREA[0] = 2;
        PKA_E_AREA[0] = 3;
        SAE_DIV_AREA[0] = 3;
        SAE_DIV_AREA[4] = 5;
        // Leaves the first eight bytes at zero, so operand B stays 0 while the rest of the watched
        // area carries the pattern.
        std::memset(SAE_RAM + kB.offset + 8, pattern, kB.size - 8);
        std::memset(SAE_DIV_AREA + 8, pattern, 4);
        if (c.command == SAE_CMD_DIV) {
            NORVA_SAE->SAEGPR3 = 1;
            NORVA_SAE->SAEGPR2 = 0;
        } else {
            // 4 bits match the modulus 11, and the exponent 3 takes two bits.
            bitlen(c.command == PKA_CMD_ADD || c.command == PKA_CMD_CMP ? 16 : 4);
            exp_bitlen(2);
        }
        // Taken after the last write by the test, so any difference found later was made by the
        // command.
        const Bytes before(SAE_RAM, SAE_RAM + SAE_RAM_SIZE);
        run(c.command);
        // Kept areas must match byte for byte, while a junk area passes as soon as one of its
        // bytes has changed.
        for (const Area& a : c.kept) {
            EXPECT_TRUE(std::equal(SAE_RAM + a.offset, SAE_RAM + a.offset + a.size,
                                   before.begin() + a.offset))
                << c.name << " keeps " << a.name;
        }
        for (const Area& a : c.junk) {
            EXPECT_FALSE(std::equal(SAE_RAM + a.offset, SAE_RAM + a.offset + a.size,
                                    before.begin() + a.offset))
                << c.name << " leaves junk in " << a.name;
        }
    }
    expect_no_breach();
}

TEST_F(EngineModelTest, MemoryWrittenWhileTheEngineIsDisabledIsABreach) {
    // Switching off and on again with no access in between must not be reported.
    NORVA_SAE->SAEHCR &= ~SAE_HCR_ENABLE;
    NORVA_SAE->SAEHCR |= SAE_HCR_ENABLE;
    expect_no_breach();
    NORVA_SAE->SAEHCR &= ~SAE_HCR_ENABLE;
    // A direct write through the pointer is reported once the engine is enabled again. The
    // exclusive-or with a non-zero value makes sure the byte really changes.
    PKA_A_AREA[3] ^= 0x5A;
    NORVA_SAE->SAEHCR |= SAE_HCR_ENABLE;
    expect_breach("written while the engine was disabled");
    // Over the bus, as an emulated CPU makes its accesses, each access is seen as it happens.
    NORVA_SAE->SAEHCR &= ~SAE_HCR_ENABLE;
    model.on_ram_read(PKA_A_OFFSET, 4);
    expect_breach("read at offset 0x200 while the engine was disabled");
    model.on_ram_write(PKA_A_OFFSET, 1, 7);
    expect_breach("written at offset 0x200 while the engine was disabled");
}

// ---- contract breaches, strict and not ------------------------------------------------------

TEST_F(EngineModelTest, StrictModeReportsBreachesAndComputesNothing) {
    // Each case prepares one broken precondition, names the command that meets it and gives a part
    // of the breach text expected. arrange is a plain function pointer, so its lambdas capture
    // nothing and work on the registers and memory directly.
    struct Case {
        const char* name;
        void (*arrange)();
        uint32_t command;
        const char* breach;
    } cases[] = {
        {"operand beyond PKA_A_AREA", [] { bitlen((PKA_A_SIZE + 1) * 8); }, PKA_CMD_ADD,
         "exceeds its area"},
        {"subtraction with A < B",
         [] {
             PKA_A_AREA[0] = 1;
             PKA_B_AREA[0] = 2;
             bitlen(8);
         },
         PKA_CMD_SUB, "A < B"},
        {"PKA command in hash mode",
         [] {
             NORVA_SAE->SAECR = SAE_CR_HASH;
             bitlen(8);
         },
         PKA_CMD_ADD, "hash mode"},
        {"command while disabled",
         [] {
             NORVA_SAE->SAEHCR &= ~SAE_HCR_ENABLE;
             bitlen(8);
         },
         PKA_CMD_ADD, "disabled"},
        {"unknown command", [] {}, 0x85, "unknown command"},
        {"division by zero", [] { NORVA_SAE->SAEGPR3 = 1; }, SAE_CMD_DIV, "division by zero"},
        {"zero modulus", [] { bitlen(8); }, PKA_CMD_MOD, "zero modulus"},
        // The PKA areas are in the CPU's order: a PKA command with the divider's order is refused.
        {"PKA command with the byte-order bits set",
         [] {
             NORVA_SAE->SAECR = SAE_CR_BYTE_SWAP;
             PKA_B_AREA[0] = 1;
             bitlen(16);
         },
         PKA_CMD_ADD, "byte-order bits set"},
        {"one byte-order bit only",
         [] {
             NORVA_SAE->SAECR = 0x10;
             // Divisor and word count are valid, which leaves the byte-order setting as the only
             // thing to refuse.
             SAE_DIV_AREA[0] = 3;
             NORVA_SAE->SAEGPR3 = 1;
         },
         SAE_CMD_DIV, "only one of the SAECR byte-order bits"},
        // Bit lengths are checked against the operand as it lies in memory, not masked to them.
        {"operand with bits above the bit length",
         [] {
             PKA_A_AREA[1] = 0x10; // bit 12 in the second byte, which a 12-bit length covers
             bitlen(12);
         },
         PKA_CMD_ADD, "run with a bit length of 12"},
        {"bit above the exponent's length",
         [] {
             precompute_eleven();
             PKA_A_AREA[0] = 2;
             PKA_E_AREA[0] = 7; // three bits, two announced
             exp_bitlen(2);
         },
         PKA_CMD_MEXP | PKA_MEXP_T_GENERAL, "PKA_E_AREA operand of 3 bits"},
        // A base or factor not below the modulus is a caller error.
        {"modular multiply factor not below N",
         [] {
             precompute_eleven();
             // A is below 11 and B equals it, the smallest factor that is too large.
             PKA_A_AREA[0] = 3;
             PKA_B_AREA[0] = 11;
         },
         PKA_CMD_MODMUL, "factor B not below the modulus"},
        {"exponentiation base not below N",
         [] {
             precompute_eleven();
             PKA_A_AREA[0] = 12;
             PKA_E_AREA[0] = 3;
             exp_bitlen(2);
         },
         PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN, "base not below the modulus"},
        {"inverse operand not below N",
         [] {
             PKA_N_AREA[0] = 11;
             PKA_INV_AREA[0] = 13;
             bitlen(4);
         },
         PKA_CMD_MODINV, "inverse operand not below the modulus"},
        // The reduction takes a product of two residues at most.
        {"reduction of more than twice the modulus's length",
         [] {
             PKA_N_AREA[0] = 11;
             PKA_B_AREA[0] = 0xFF;
             // B is 0x1FF, one bit longer than the 2 * 4 = 8 bits allowed for this modulus.
             PKA_B_AREA[1] = 0x01; // 9 bits for a 4-bit modulus
             bitlen(4);
         },
         PKA_CMD_MOD, "longer than twice the modulus"},
        // The pre-computation survives only what the engine assumptions let it survive.
        {"exponentiation after a multiply since the pre-computation",
         [] {
             precompute_eleven();
             // The pre-computation leaves junk in B, so the low word is zeroed before the factor 1
             // is set.
             std::memset(PKA_B_AREA, 0, 4);
             PKA_B_AREA[0] = 1;
             bitlen(16);
             run(PKA_CMD_MUL);
             // The multiply leaves junk in N, E and B. Wiping the memory and loading valid
             // operands again leaves the lost pre-computation as the only reason to refuse the
             // exponentiation.
             std::memset(SAE_RAM, 0, SAE_RAM_SIZE);
             PKA_N_AREA[0] = 11;
             PKA_A_AREA[0] = 2;
             PKA_E_AREA[0] = 3;
             bitlen(4);
             exp_bitlen(2);
         },
         PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN, "without a Montgomery pre-computation"},
        // Loaded parameters serve the modular multiply; an exponentiation needs 0x90.
        {"exponentiation after loaded Montgomery parameters",
         [] {
             const uint8_t eleven = 11;
             std::vector<uint8_t> h = EngineModel::montgomery_parameters(&eleven, 1);
             PKA_N_AREA[0] = 11;
             std::memcpy(PKA_B_AREA, h.data(), 4);
             // For a one-byte modulus the parameters are four bytes of word and a single byte of R
             // squared.
             PKA_INV_AREA[0] = h[4];
             bitlen(4);
             run(PKA_CMD_MGMR_INIT);
             PKA_A_AREA[0] = 2;
             PKA_E_AREA[0] = 3;
             exp_bitlen(2);
         },
         PKA_CMD_MEXP | PKA_MEXP_T_GENERAL, "after loaded Montgomery parameters"},
    };
    for (const Case& c : cases) {
        // A full reset for each case, because some of them leave the engine disabled or in another
        // mode.
        SetUp();
        // A default operand of 7 bits, which fits the 8-bit lengths used above. Cases that need
        // another A overwrite it in arrange().
        PKA_A_AREA[0] = 0x77;
        c.arrange();
        uint8_t before[SAE_RAM_SIZE];
        // Copied after arrange() and before the command, so the comparison covers the whole memory
        // and sees only what the refused command did.
        std::memcpy(before, SAE_RAM, sizeof before);
        run(c.command);
        EXPECT_EQ(std::memcmp(before, SAE_RAM, sizeof before), 0) << c.name << ": memory changed";
        expect_breach(c.breach);
    }
}

TEST_F(EngineModelTest, LenientSubtractionBorrowsLikeHardware) {
    model.set_strict(false);
    PKA_A_AREA[0] = 1;
    PKA_B_AREA[0] = 2;
    bitlen(16);
    run(PKA_CMD_SUB);
    // 1 - 2 wraps within the announced 16 bits and leaves 0xFFFF.
    EXPECT_EQ(get(PKA_A_OFFSET, 2), 0xFFFF);
    expect_breach("A < B");
}

// The byte-order bits govern every word of engine data: without strict mode a PKA command run
// with them set takes and leaves each 32-bit word most significant byte first (and is still
// reported, since the library's PKA areas are in the CPU's order).
TEST_F(EngineModelTest, LenientPkaCommandTakesWordsInTheSelectedByteOrder) {
    model.set_strict(false);
    const mpz_class a = rnd.exact_bits(64), b = rnd.exact_bits(63);
    auto put_swapped = [](unsigned offset, const mpz_class& v, std::size_t len) {
        Bytes le = to_bytes(v, len);
        for (std::size_t i = 0; i < len; ++i) {
            // i ^ 3 mirrors the byte position inside each 32-bit word: 0 goes to 3, 1 to 2, 4 to
            // 7. The length has to be a multiple of 4, otherwise the last bytes would land beyond
            // it.
            SAE_RAM[offset + (i ^ 3u)] = le[i];
        }
    };
    put_swapped(PKA_A_OFFSET, a, 12);
    put_swapped(PKA_B_OFFSET, b, 12);
    NORVA_SAE->SAECR = SAE_CR_BYTE_SWAP;
    // A 64-bit and a 63-bit operand can add up to 65 bits, so the sum reaches into a ninth byte,
    // and 72 bits cover it. In swapped order that byte is the last of the third word, which is why
    // 12 bytes are loaded and read back.
    bitlen(72);
    run(PKA_CMD_ADD);
    Bytes sum(12);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] = SAE_RAM[PKA_A_OFFSET + (i ^ 3u)];
    }
    EXPECT_EQ(from_bytes(sum), a + b);
    expect_breach("byte-order bits set");
}

// ---- counters and the register-write log -------------------------------------------------------

TEST_F(EngineModelTest, CountsCommandsAndLogsRegisterWrites) {
    // Counting and logging start after SetUp(), so its own clear and register writes appear in
    // neither.
    model.reset_counts();
    model.set_write_log(true);
    clear();
    bitlen(16);
    run(PKA_CMD_ADD);
    run(PKA_CMD_ADD);
    run(PKA_CMD_CMP);
    EXPECT_EQ(model.counts().of(PKA_CMD_ADD), 2u);
    EXPECT_EQ(model.counts().of(PKA_CMD_CMP), 1u);
    EXPECT_EQ(model.counts().pka_total(), 3u);
    EXPECT_EQ(model.counts().clears, 1u);
    using W = kelvo::sae::RegisterWrite;
    // The order is part of the check. Each command shows up as one write to GPR0, and the polling
    // that waits for it adds no entry because reads are not logged. The second and third commands
    // reuse the length, so it is written once.
    std::vector<W> expected = {{SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR},
                               {SAE_GPR2_OFFSET, 0},
                               {SAE_GPR3_OFFSET, 16},
                               {SAE_GPR0_OFFSET, PKA_CMD_ADD},
                               {SAE_GPR0_OFFSET, PKA_CMD_ADD},
                               {SAE_GPR0_OFFSET, PKA_CMD_CMP}};
    EXPECT_EQ(model.write_log(), expected);
    EXPECT_EQ(NORVA_SAE->SAEHCR, SAE_HCR_ENABLE) << "the clear bit reads 0 once the clear is done";
    expect_no_breach();
}

} // namespace
