// The edges of key generation in the shipped Thumb code: the exponent forming of fill_para_e,
// refused lengths and even supplied exponents (nothing written, no engine work), and keys whose
// prime length is not a multiple of 8, judged by OpenSSL.
#include <vector>

#include "Pairloom.h"
#include "emu_crt_key.h"
#include "emu_fixture.h"
#include "keygen_cases.h"
#include "rsa_key_judge.h"

using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

class EmuKeyEdges : public EmuEngineTest {};

TEST_F(EmuKeyEdges, FillParaEForcesTopBitsAndOddnessAndStaysBelowTheLongerModulus) {
    for (const keygen_cases::FillParaE& c : keygen_cases::kFillParaE) {
        const uint32_t e = place(c.e), n = place(c.n);
        call("fill_para_e", {e, c.ebitlen, n, c.nbitlen}, Returns::nothing);
        EXPECT_EQ(read(e, c.e.size()), c.expected) << "ebitlen " << c.ebitlen;
        EXPECT_EQ(read(n, c.n.size()), c.n) << "n is only read";
        chip().release_buffers();
    }
}

TEST_F(EmuKeyEdges, RefusedLengthsAndEvenExponentsWriteNothingAndTouchNoEngine) {
    struct Refusal {
        uint32_t ebitlen, nbitlen, expected;
        uint8_t e0; // the exponent's lowest byte: even for FillEArgError
    };
    std::vector<Refusal> refusals;
    for (const keygen_cases::Lengths& c : keygen_cases::kRefused) {
        refusals.push_back({c.ebitlen, c.nbitlen, c.expected, 0x03});
    }
    // An even exponent is refused first, even with lengths that would be refused too.
    refusals.push_back({17, 512, FillEArgError, 0x10});
    refusals.push_back({17, 127, FillEArgError, 0x10});
    for (const Refusal& c : refusals) {
        const bool supplied_only = c.expected == FillEArgError;
        const struct {
            const char* function;
            bool crt, supplied;
        } entries[] = {{"rsa_getkey", false, false},
                       {"rsa_getcrtkey", true, false},
                       {"rsa_getprikey", false, true},
                       {"rsa_getcrtprikey", true, true}};
        for (const auto& entry : entries) {
            if (supplied_only && !entry.supplied) {
                continue;
            }
            model().reset_counts();
            Bytes e_bytes(300, 0x03);
            e_bytes[0] = c.e0;
            const uint32_t e = entry.supplied ? place(e_bytes) : out(300);
            std::vector<uint32_t> buffers, args;
            for (int i = 0; i < (entry.crt ? 6 : 2); ++i) {
                buffers.push_back(out(300));
            }
            if (entry.crt) { // p, q, dp, dq, u, e, n
                args = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], e, buffers[5]};
            } else { // e, d, n
                args = {e, buffers[0], buffers[1]};
            }
            args.push_back(c.ebitlen);
            args.push_back(c.nbitlen);
            EXPECT_EQ(chip().call(entry.function, args, Returns::u8), c.expected)
                << entry.function << " " << c.ebitlen << "/" << c.nbitlen;
            for (uint32_t b : buffers) {
                EXPECT_EQ(read(b, 300), Bytes(300, 0xEE)) << entry.function << " wrote";
            }
            EXPECT_EQ(read(e, 300), entry.supplied ? e_bytes : Bytes(300, 0xEE));
            EXPECT_EQ(model().counts().pka_total(), 0u) << entry.function;
            EXPECT_EQ(model().counts().clears, 0u) << entry.function;
            chip().release_buffers();
        }
    }
}

// Prime lengths of 65, 67, 100, 513, 515 and 1023 bits: the candidate's top byte holds 1 to 7
// bits, and for 1 to 4 of them n takes one byte more than the modulus, its top byte 0.
TEST_F(EmuKeyEdges, KeysWhosePrimeLengthIsNotAMultipleOf8PassOpenSslsCheck) {
    const struct {
        uint32_t nbits;
        bool crt;
    } cases[] = {{130, false}, {134, true},   {200, false},
                 {1026, true}, {1030, false}, {2046, true}};
    for (const auto& c : cases) {
        const std::size_t pbytes = bytes_of_bits(c.nbits / 2), nbytes = bytes_of_bits(c.nbits);
        const uint32_t e = out(3), n = out(2 * pbytes);
        judge::RsaKey key;
        if (c.crt) {
            const CrtBuffers b = reserve_crt_buffers(chip(), pbytes);
            ASSERT_EQ(
                call("rsa_getcrtkey", {b.p, b.q, b.dp, b.dq, b.u, e, n, 17, c.nbits}, Returns::u8),
                static_cast<uint32_t>(RSASuccess));
            key = crt_key_in(chip(), b, n, e, pbytes, 3);
            ASSERT_TRUE(judge::derive_d(key)) << "e has no inverse modulo lcm(p - 1, q - 1)";
            EXPECT_EQ(oracle::bitlen(key.p), c.nbits / 2);
            EXPECT_EQ(oracle::bitlen(key.q), c.nbits / 2);
        } else {
            const uint32_t d = out(nbytes);
            ASSERT_EQ(call("rsa_getkey", {e, d, n, 17, c.nbits}, Returns::u8),
                      static_cast<uint32_t>(RSASuccess));
            key.n = value(n, 2 * pbytes);
            key.e = value(e, 3);
            key.d = value(d, nbytes);
            ASSERT_TRUE(judge::complete(key)) << "n does not factor with e and d";
        }
        EXPECT_EQ(oracle::bitlen(key.n), c.nbits);
        if (2 * pbytes > nbytes) {
            EXPECT_EQ(read(n + nbytes, 1), Bytes{0}) << "the extra top byte of n, " << c.nbits;
        }
        EXPECT_TRUE(judge::accepts(key)) << (c.crt ? "CRT" : "plain") << " key of " << c.nbits;
        chip().release_buffers();
    }
}

} // namespace
