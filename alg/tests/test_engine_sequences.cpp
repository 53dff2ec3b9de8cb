// The register writes of every big-integer operation and reduction, in order, from the engine
// model's log: the clear first, the bit lengths in their registers and order before each command
// word, the byte-order bits of the division set and restored, the Montgomery step before the
// modular multiply. Operand bytes do not show here; the GMP tests check those.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Pkarith.h"
#include "algorithm.h"
#include "bigint_oracle.h"
#include "pka_fixture.h"
#include "sae_engine.h"

using oracle::Bytes;
using oracle::to_bytes;
using W = kelvo::sae::RegisterWrite;
using Log = std::vector<W>;

namespace kelvo::sae {
// Readable register writes in failure messages.
static void PrintTo(const RegisterWrite& w, std::ostream* os) {
    *os << "[0x" << std::hex << w.offset << "] <- 0x" << w.value << std::dec;
}
} // namespace kelvo::sae

namespace {

kelvo::sae::EngineModel& model() {
    return kelvo::sae::EngineModel::instance();
}

// The clear: SAEHCR read, OR SAE_HCR_CLEAR, written back with the engine enabled.
const W kClear = {SAE_HCR_OFFSET, SAE_HCR_ENABLE | SAE_HCR_CLEAR};

Log& operator+=(Log& log, const Log& more) {
    log.insert(log.end(), more.begin(), more.end());
    return log;
}

// A command preceded by its bit length as the primitives write it: SAEGPR2 the high byte, then
// SAEGPR3 the low byte only.
Log low_byte_command(unsigned bitlen, U32 command) {
    return {{SAE_GPR2_OFFSET, bitlen / 256},
            {SAE_GPR3_OFFSET, bitlen % 256},
            {SAE_GPR0_OFFSET, command}};
}

// A command preceded by the whole bit length in SAEGPR3, then its high byte in SAEGPR2.
Log whole_length_command(unsigned bitlen, U32 command) {
    return {{SAE_GPR3_OFFSET, bitlen}, {SAE_GPR2_OFFSET, bitlen / 256}, {SAE_GPR0_OFFSET, command}};
}

// rsa_mod2 (mgmr PKA_CMD_MGMR_CALC) or rsa_mod3 (PKA_CMD_MGMR_INIT) of a by p, p of 300 bits
// (38 bytes, 4 free bits in its top byte), a of 600 bits.
Log split_reduction_log(const mpz_class& a, const mpz_class& p, U32 mgmr) {
    const unsigned k = 300, pbytes = 38, abytes = 75;
    Log log = {kClear};
    log += low_byte_command((pbytes + 1) * 8, PKA_CMD_SUB); // T = 2^k - p
    log.push_back(kClear);
    const mpz_class q = a >> k;
    for (int shift = 0; shift < 4; shift++) { // q = a div 2^k: 8 - 4 shifts of the top bytes
        log += low_byte_command((abytes - pbytes + 1) * 8, PKA_CMD_RSHIFT);
    }
    if (q >= p) {
        log += low_byte_command(pbytes * 8, PKA_CMD_SUB);
    }
    log += whole_length_command(k, mgmr);
    log.push_back({SAE_GPR0_OFFSET, PKA_CMD_MODMUL}); // keeps the bit length just written
    log += low_byte_command((pbytes + 2) * 8, PKA_CMD_ADD);
    const mpz_class t = (mpz_class(1) << k) % p;
    mpz_class sum = q % p * t % p + (a & ((mpz_class(1) << k) - 1));
    while (sum >= p) {
        log += low_byte_command((pbytes + 1) * 8, PKA_CMD_SUB);
        sum -= p;
    }
    return log;
}

struct SequenceCase {
    const char* name;
    // Runs the operation with a fresh write log and returns the log it must have left.
    std::function<Log(oracle::Random& rnd)> run;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

const SequenceCase kCases[] = {
    {"Mexp",
     [](oracle::Random& rnd) {
         const mpz_class n = rnd.odd_exact_bits(300);
         Bytes A = to_bytes(rnd.below(n), 38), E = {0x23, 0x01}, N = to_bytes(n, 38), out(38);
         model().clear_write_log();
         rsa_mexp(A.data(), E.data(), N.data(), out.data(), 9, 300);
         Log log = {kClear};
         log += whole_length_command(300, PKA_CMD_MGMR_CALC);
         log += {{SAE_GPR3_OFFSET, 300},
                 {SAE_GPR2_OFFSET, 1},
                 {SAE_GPR5_OFFSET, 9},
                 {SAE_GPR4_OFFSET, 0},
                 {SAE_GPR0_OFFSET, PKA_CMD_MEXP | PKA_MEXP_T_GENERAL}};
         return log;
     }},
    {"Mul",
     [](oracle::Random& rnd) {
         // The product's bit length goes in before the operands.
         Bytes A = to_bytes(rnd.exact_bits(1000), 125), B = to_bytes(rnd.exact_bits(1100), 138);
         Bytes out(263);
         model().clear_write_log();
         rsa_mul(A.data(), B.data(), out.data(), 1000, 1100);
         Log log = {kClear};
         log += whole_length_command(2100, PKA_CMD_MUL);
         return log;
     }},
    {"Add",
     [](oracle::Random& rnd) {
         // Over the longer operand plus one byte: 41 bytes, 328 bits.
         Bytes A = to_bytes(rnd.exact_bits(16), 41), B = to_bytes(rnd.exact_bits(320), 40);
         model().clear_write_log();
         rsa_add(A.data(), 2, B.data(), 40);
         Log log = {kClear};
         log += low_byte_command(328, PKA_CMD_ADD);
         return log;
     }},
    {"Sub",
     [](oracle::Random& rnd) {
         Bytes A = to_bytes(rnd.exact_bits(320), 40), B = to_bytes(rnd.exact_bits(16), 2);
         model().clear_write_log();
         rsa_sub(A.data(), 40, B.data(), 2);
         Log log = {kClear};
         log += low_byte_command(320, PKA_CMD_SUB);
         return log;
     }},
    {"ModMul",
     [](oracle::Random& rnd) {
         const mpz_class n = rnd.odd_exact_bits(300);
         Bytes A = to_bytes(rnd.below(n), 38), B = to_bytes(rnd.below(n), 38), N = to_bytes(n, 38);
         Bytes out(38);
         model().clear_write_log();
         rsa_mod_mul(A.data(), B.data(), N.data(), out.data(), 300);
         Log log = {kClear};
         log += whole_length_command(300, PKA_CMD_MGMR_CALC);
         log.push_back({SAE_GPR0_OFFSET, PKA_CMD_MODMUL});
         return log;
     }},
    {"ModDiv",
     [](oracle::Random& rnd) {
         // Five dividend bytes make two words; the byte order is restored afterwards.
         Bytes D = to_bytes(rnd.exact_bits(40), 5), V = {7, 0, 0, 0}, quotient(5), rem(4);
         model().clear_write_log();
         rsa_mod_div(1, D.data(), 5, V.data(), quotient.data(), rem.data());
         return Log{kClear,
                    {SAE_CR_OFFSET, SAE_CR_BYTE_SWAP},
                    {SAE_GPR3_OFFSET, 2},
                    {SAE_GPR2_OFFSET, 0},
                    {SAE_GPR0_OFFSET, SAE_CMD_DIV},
                    {SAE_CR_OFFSET, 0}};
     }},
    {"ModInv",
     [](oracle::Random& rnd) {
         const mpz_class n = rnd.odd_exact_bits(300);
         Bytes A = to_bytes(rnd.below(n), 38), N = to_bytes(n, 38), out(38);
         model().clear_write_log();
         rsa_mod_inv(A.data(), N.data(), out.data(), 300, 300);
         Log log = {kClear};
         log += whole_length_command(300, PKA_CMD_MODINV);
         return log;
     }},
    {"Mod0",
     [](oracle::Random& rnd) {
         // SAEGPR2 first, then the whole bit length in SAEGPR3.
         Bytes A = to_bytes(rnd.exact_bits(600), 75), P = to_bytes(rnd.exact_bits(300), 38);
         Bytes out(38);
         model().clear_write_log();
         rsa_mod0(A.data(), 75, P.data(), 38, out.data());
         return Log{
             kClear, {SAE_GPR2_OFFSET, 1}, {SAE_GPR3_OFFSET, 300}, {SAE_GPR0_OFFSET, PKA_CMD_MOD}};
     }},
    {"Mod1",
     [](oracle::Random&) {
         // 8 mod 7: a's top byte is longer than p's, so the window is empty and all eight bits
         // are shifted in; the last one brings the remainder to 8, which one subtraction reduces.
         Bytes A = {0x08}, P = {0x07}, out(1);
         model().clear_write_log();
         rsa_mod1(A.data(), 1, P.data(), 1, out.data());
         Log log = {kClear};
         for (int bit = 0; bit < 5; bit++) {
             log += low_byte_command(8, PKA_CMD_LSHIFT); // remainder 0, then 1
         }
         for (int bit = 5; bit < 8; bit++) {
             log += low_byte_command(16, PKA_CMD_LSHIFT); // 2, 4, 8
         }
         log += low_byte_command(8, PKA_CMD_SUB);
         return log;
     }},
    {"Mod2",
     [](oracle::Random& rnd) {
         const mpz_class p = rnd.odd_exact_bits(300), a = rnd.exact_bits(600);
         Bytes A = to_bytes(a, 75), P = to_bytes(p, 38), out(38);
         model().clear_write_log();
         rsa_mod2(A.data(), 75, P.data(), 38, out.data());
         return split_reduction_log(a, p, PKA_CMD_MGMR_CALC);
     }},
    {"Mod3",
     [](oracle::Random& rnd) {
         const mpz_class p = rnd.odd_exact_bits(300), a = rnd.exact_bits(600);
         Bytes A = to_bytes(a, 75), P = to_bytes(p, 38), out(38);
         Bytes H = kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
         model().clear_write_log();
         rsa_mod3(A.data(), 75, P.data(), 38, H.data(), out.data());
         return split_reduction_log(a, p, PKA_CMD_MGMR_INIT);
     }},
};

class EngineSequence : public PkaTest, public ::testing::WithParamInterface<SequenceCase> {
protected:
    oracle::Random rnd{0x5E0u};
};

TEST_P(EngineSequence, RegisterWritesFollowTheOperationsSteps) {
    model().set_write_log(true);
    // Several operands, so that value-dependent steps (the subtractions) take both ways.
    for (int round = 0; round < 6; round++) {
        const Log expected = GetParam().run(rnd);
        EXPECT_EQ(model().write_log(), expected) << GetParam().name << ", round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEngineOperation, EngineSequence, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
