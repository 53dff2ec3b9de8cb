// Every key form of the shipped Thumb code, with the library's random exponent and with the
// caller's, through the public and the raw entry points, at 512, 1024 and 2048 bits: each key is
// judged by OpenSSL, and when the call returns (before rsa_close) neither the engine memory nor the
// chip's stack holds any 8-byte run of a secret: the key's parts, phi, and the residue tables of
// the primes that the prime search keeps. The engine is taken to keep whatever it does not
// promise to change, the worst case for what a key function leaves behind.
#include <algorithm>
#include <string>
#include <vector>

#include "Pairloom.h"
#include "emu_crt_key.h"
#include "emu_fixture.h"
#include "emu_memory_map.h"
#include "rsa_key_judge.h"

using kelvo::emu::Bytes;
using oracle::bytes_of_bits;
using oracle::to_bytes;

namespace {

struct FormCase {
    const char* function;
    unsigned nbits, ebits;
    const char* supplied_e; // decimal; null when the library chooses
    bool crt;
    bool raw; // the raw entry point, with the mode as its last argument
};

const FormCase kForms[] = {
    {"rsa_getkey", 1024, 100, nullptr, false, false},
    {"rsa_getprikey", 512, 64, "18446744073709551557", false, false},
    {"rsa_rawgetkey", 2048, 17, "65537", false, true},
    {"rsa_rawgetkey", 512, 512, nullptr, false, true},
    {"rsa_getcrtkey", 2048, 300, nullptr, true, false},
    {"rsa_getcrtprikey", 1024, 41, "1099511627791", true, false},
    {"rsa_getrawcrtkey", 512, 2, "3", true, true},
    {"rsa_getrawcrtkey", 1024, 1024, nullptr, true, true},
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.function << ' ' << c.nbits << " bits";
}

std::string name_of(const ::testing::TestParamInfo<FormCase>& info) {
    const FormCase& c = info.param;
    return std::string(c.function) + "_" + std::to_string(c.nbits) + "_E" +
           std::to_string(c.ebits) + (c.supplied_e ? "_Supplied" : "_Chosen");
}

class EmuKeyForms : public EmuTest, public ::testing::WithParamInterface<FormCase> {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        model().set_leftovers(kelvo::sae::EngineModel::Leftovers::kept);
        open_engine();
    }
    void TearDown() override {
        if (!HasFailure()) {
            call("rsa_close", {}, Returns::u8);
        }
        EmuTest::TearDown();
    }
};

// Whether an 8-byte run of the secret (runs of one repeated byte, and runs the public n holds,
// skipped) lies in the memory.
bool holds_part_of(const Bytes& memory, const Bytes& secret, const Bytes& public_n) {
    constexpr std::size_t kRun = 8;
    for (std::size_t off = 0; off + kRun <= secret.size(); ++off) {
        const auto first = secret.begin() + off;
        if (std::all_of(first, first + kRun, [&](uint8_t b) { return b == *first; }) ||
            std::search(public_n.begin(), public_n.end(), first, first + kRun) != public_n.end()) {
            continue;
        }
        if (std::search(memory.begin(), memory.end(), first, first + kRun) != memory.end()) {
            return true;
        }
    }
    return false;
}

TEST_P(EmuKeyForms, KeyPassesOpenSslAndNoSecretStaysBehind) {
    const FormCase& c = GetParam();
    const std::size_t pbytes = bytes_of_bits(c.nbits / 2), nbytes = bytes_of_bits(c.nbits),
                      ebytes = bytes_of_bits(c.ebits);
    const uint32_t n = out(2 * pbytes);
    const uint32_t e =
        c.supplied_e ? place(to_bytes(mpz_class(c.supplied_e), ebytes)) : out(ebytes);
    const uint32_t mode = c.supplied_e ? 1 : 0;
    judge::RsaKey key;
    if (c.crt) {
        const CrtBuffers b = reserve_crt_buffers(chip(), pbytes);
        std::vector<uint32_t> args = {b.p, b.q, b.dp, b.dq, b.u, e, n, c.ebits, c.nbits};
        if (c.raw) {
            args.push_back(mode);
        }
        ASSERT_EQ(chip().call(c.function, args, Returns::u8), static_cast<uint32_t>(RSASuccess));
        key = crt_key_in(chip(), b, n, e, pbytes, ebytes);
        ASSERT_TRUE(judge::derive_d(key)) << "e has no inverse modulo lcm(p - 1, q - 1)";
    } else {
        const uint32_t d = out(nbytes);
        std::vector<uint32_t> args = {e, d, n, c.ebits, c.nbits};
        if (c.raw) {
            args.push_back(mode);
        }
        ASSERT_EQ(chip().call(c.function, args, Returns::u8), static_cast<uint32_t>(RSASuccess));
        key.n = value(n, 2 * pbytes);
        key.e = value(e, ebytes);
        key.d = value(d, nbytes);
        ASSERT_TRUE(judge::complete(key)) << "n does not factor with e and d";
    }
    const Bytes engine(model().memory(), model().memory() + kelvo::sae::kMemorySize);
    const Bytes stack = chip().read(EMU_STACK_TOP - EMU_STACK_SIZE, EMU_STACK_SIZE);

    EXPECT_EQ(oracle::bitlen(key.n), c.nbits);
    if (c.supplied_e) {
        EXPECT_EQ(key.e, mpz_class(c.supplied_e)) << "a supplied exponent is never changed";
    } else {
        EXPECT_EQ(oracle::bitlen(key.e), c.ebits);
    }
    EXPECT_TRUE(judge::accepts(key)) << c.function << " key of " << c.nbits << " bits";

    const mpz_class phi = (key.p - 1) * (key.q - 1);
    const Bytes public_n = to_bytes(key.n, nbytes);
    const std::vector<std::pair<const char*, Bytes>> secrets = {
        {"p", to_bytes(key.p, pbytes)},
        {"q", to_bytes(key.q, pbytes)},
        {"d", to_bytes(key.d, nbytes)},
        {"phi", to_bytes(phi, nbytes)},
        {"dp", to_bytes(key.dp, pbytes)},
        {"dq", to_bytes(key.dq, pbytes)},
        {"u", to_bytes(key.u, pbytes)},
        {"the residue table of p", oracle::residue_table(key.p)},
        {"the residue table of q", oracle::residue_table(key.q)}};
    for (const auto& [name, bytes] : secrets) {
        EXPECT_FALSE(holds_part_of(engine, bytes, public_n)) << name << " left in engine memory";
        EXPECT_FALSE(holds_part_of(stack, bytes, public_n)) << name << " left on the stack";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, EmuKeyForms, ::testing::ValuesIn(kForms), name_of);

} // namespace
