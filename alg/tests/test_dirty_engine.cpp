// Every big-integer operation and reduction starts from an engine clear: whatever earlier work left
// in engine memory, and a Montgomery pre-computation for another modulus, must not reach its
// result. Each case soils every byte of the data memory just before the call, then checks the
// result against GMP and that the soil is gone, at the first command, from memory that no
// operation writes: the clear happened, and the right result shows the operands arrived after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Pkarith.h"
#include "algorithm.h"
#include "bigint_oracle.h"
#include "engine_steps.h"
#include "pka_fixture.h"
#include "sae_engine.h"

using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

// Engine memory above everything the operations use (the divider's quotient ends at 0x1600).
constexpr std::size_t kUntouchedFrom = 0x1800;

// A pre-computation for another modulus, then non-zero junk in every byte of engine memory.
void soil_engine(oracle::Random& rnd) {
    engine_steps::clear();
    const Bytes other = to_bytes(rnd.odd_exact_bits(512), 64);
    std::copy(other.begin(), other.end(), PKA_N_AREA);
    pka_mgmrpre_calc(512);
    for (std::size_t i = 0; i < SAE_RAM_SIZE; i++) {
        SAE_RAM[i] = static_cast<U8>((i * 151u + 0x3Du) % 255u + 1u);
    }
}

struct Outcome {
    mpz_class actual, expected;
};

// Prepares random operands of about `bits` bits, calls soil() right before the operation and
// returns what it gave with what GMP says.
using Run =
    std::function<Outcome(oracle::Random& rnd, unsigned bits, const std::function<void()>& soil)>;

struct DirtyCase {
    const char* name;
    Run run;
};

void PrintTo(const DirtyCase& c, std::ostream* os) {
    *os << c.name;
}

std::size_t bytes_of(unsigned bits) {
    return oracle::bytes_of_bits(bits);
}

// Moduli and operands: one byte and a bit, word edges, key halves, a full key.
const unsigned kBits[] = {9, 31, 64, 255, 520, 1024, 2048};

const DirtyCase kCases[] = {
    {"Mexp",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class n = rnd.odd_exact_bits(bits), a = rnd.below(n), e = rnd.exact_bits(bits);
         Bytes A = to_bytes(a, bytes_of(bits)), E = to_bytes(e, bytes_of(bits)),
               N = to_bytes(n, bytes_of(bits)), out(bytes_of(bits));
         soil();
         rsa_mexp(A.data(), E.data(), N.data(), out.data(), bits, bits);
         mpz_class expected;
         mpz_powm(expected.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
         return Outcome{from_bytes(out), expected};
     }},
    {"Mul",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         // The engine reads A over the product's length, far beyond a's bytes.
         const unsigned bbits = bits / 2 + 3;
         const mpz_class a = rnd.exact_bits(bits), b = rnd.exact_bits(bbits);
         Bytes A = to_bytes(a, bytes_of(bits)), B = to_bytes(b, bytes_of(bbits));
         Bytes out(A.size() + B.size());
         soil();
         rsa_mul(A.data(), B.data(), out.data(), bits, bbits);
         return Outcome{from_bytes(out), a * b};
     }},
    {"Add",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         // a shorter than b: the engine adds over b's length plus one byte.
         const std::size_t alen = bytes_of(bits), blen = alen + 3;
         const mpz_class a = rnd.exact_bits(alen * 8), b = rnd.exact_bits(blen * 8);
         Bytes A = to_bytes(a, blen + 1), B = to_bytes(b, blen);
         soil();
         rsa_add(A.data(), alen, B.data(), blen);
         return Outcome{from_bytes(A), a + b};
     }},
    {"Sub",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         // b shorter than a: the engine subtracts over a's length.
         const std::size_t blen = bytes_of(bits), alen = blen + 2;
         const mpz_class a = rnd.exact_bits(alen * 8), b = rnd.exact_bits(blen * 8);
         Bytes A = to_bytes(a, alen), B = to_bytes(b, blen);
         soil();
         rsa_sub(A.data(), alen, B.data(), blen);
         return Outcome{from_bytes(A), a - b};
     }},
    {"ModMul",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class n = rnd.odd_exact_bits(bits), a = rnd.below(n), b = rnd.below(n);
         Bytes A = to_bytes(a, bytes_of(bits)), B = to_bytes(b, bytes_of(bits)),
               N = to_bytes(n, bytes_of(bits)), out(bytes_of(bits));
         soil();
         rsa_mod_mul(A.data(), B.data(), N.data(), out.data(), bits);
         return Outcome{from_bytes(out), a * b % n};
     }},
    {"ModDiv",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         // Quotient and remainder in one number: remainder in the low 32 bits.
         const std::size_t dlen = std::min<std::size_t>(bytes_of(bits) + 1, 764);
         const mpz_class a = rnd.exact_bits(dlen * 8), v = rnd.exact_bits(32);
         Bytes D = to_bytes(a, dlen), V = to_bytes(v, 4), quotient(dlen), rem(4);
         soil();
         rsa_mod_div(1, D.data(), dlen, V.data(), quotient.data(), rem.data());
         return Outcome{(from_bytes(quotient) << 32) + from_bytes(rem), ((a / v) << 32) + a % v};
     }},
    {"ModInv",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         // An even modulus, as key generation inverts modulo phi; a shorter operand.
         const mpz_class n = rnd.exact_bits(bits) & ~mpz_class(1);
         mpz_class a, inverse;
         do {
             a = rnd.exact_bits(bits / 2 + 1);
         } while (mpz_invert(inverse.get_mpz_t(), a.get_mpz_t(), n.get_mpz_t()) == 0);
         Bytes A = to_bytes(a, bytes_of(bits / 2 + 1)), N = to_bytes(n, bytes_of(bits)),
               out(bytes_of(bits));
         soil();
         EXPECT_EQ(rsa_mod_inv(A.data(), N.data(), out.data(), bits / 2 + 1, bits), RSASuccess);
         return Outcome{from_bytes(out), inverse};
     }},
    {"Mod0",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class p = rnd.exact_bits(bits), a = rnd.exact_bits(2 * bits);
         Bytes A = to_bytes(a, bytes_of(2 * bits)), P = to_bytes(p, bytes_of(bits)), out(P.size());
         soil();
         rsa_mod0(A.data(), A.size(), P.data(), P.size(), out.data());
         return Outcome{from_bytes(out), a % p};
     }},
    {"Mod1",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class p = rnd.exact_bits(bits), a = rnd.exact_bits(bits + 20);
         Bytes A = to_bytes(a, bytes_of(bits + 20)), P = to_bytes(p, bytes_of(bits)), out(P.size());
         soil();
         rsa_mod1(A.data(), A.size(), P.data(), P.size(), out.data());
         return Outcome{from_bytes(out), a % p};
     }},
    {"Mod2",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class p = rnd.odd_exact_bits(bits), a = rnd.exact_bits(2 * bits);
         Bytes A = to_bytes(a, bytes_of(2 * bits)), P = to_bytes(p, bytes_of(bits)), out(P.size());
         soil();
         rsa_mod2(A.data(), A.size(), P.data(), P.size(), out.data());
         return Outcome{from_bytes(out), a % p};
     }},
    {"Mod3",
     [](oracle::Random& rnd, unsigned bits, const std::function<void()>& soil) {
         const mpz_class p = rnd.odd_exact_bits(bits), a = rnd.exact_bits(2 * bits);
         Bytes A = to_bytes(a, bytes_of(2 * bits)), P = to_bytes(p, bytes_of(bits)), out(P.size());
         Bytes H = kelvo::sae::EngineModel::montgomery_parameters(P.data(), P.size());
         soil();
         rsa_mod3(A.data(), A.size(), P.data(), P.size(), H.data(), out.data());
         return Outcome{from_bytes(out), a % p};
     }},
};

class DirtyEngine : public PkaTest, public ::testing::WithParamInterface<DirtyCase> {
protected:
    oracle::Random rnd{0xD1127};
};

TEST_P(DirtyEngine, ResultIgnoresWhatEarlierWorkLeftInTheEngine) {
    // Commands leave junk wherever they do not write, so the clear is seen at the operation's
    // first command: by then the soil must be gone from memory no operation writes.
    bool armed = false, cleared_first = false;
    model().set_command_hook([&](uint32_t) {
        if (armed) {
            armed = false;
            cleared_first = std::all_of(SAE_RAM + kUntouchedFrom, SAE_RAM + SAE_RAM_SIZE,
                                        [](U8 b) { return b == 0; });
        }
    });
    for (unsigned bits : kBits) {
        cleared_first = false;
        const Outcome o = GetParam().run(rnd, bits, [&] {
            soil_engine(rnd);
            armed = true;
        });
        EXPECT_EQ(o.actual, o.expected) << GetParam().name << ", " << bits << " bits";
        EXPECT_TRUE(cleared_first)
            << GetParam().name << ", " << bits << " bits: the engine was not cleared";
    }
    model().set_command_hook(nullptr);
}

// However long the engine takes over each command and clear, the library waits for it: the
// result shows only when a busy bit has been seen at 0, and a touch before is a breach.
TEST_P(DirtyEngine, ResultIsRightWhateverTheEngineTakes) {
    struct Timing {
        unsigned min_polls, max_polls;
        uint64_t seed;
    };
    for (const Timing& t : {Timing{1, 1, 1}, Timing{8, 8, 2}, Timing{1, 64, 3}, Timing{1, 64, 4}}) {
        model().set_poll_range(t.min_polls, t.max_polls);
        model().set_timing_seed(t.seed);
        const uint64_t polls_before = model().counts().busy_polls + model().counts().clear_polls;
        for (unsigned bits : {64u, 520u}) {
            const Outcome o = GetParam().run(rnd, bits, [] {});
            EXPECT_EQ(o.actual, o.expected) << GetParam().name << ", " << bits << " bits, polls "
                                            << t.min_polls << " to " << t.max_polls;
        }
        EXPECT_GT(model().counts().busy_polls + model().counts().clear_polls, polls_before);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEngineOperation, DirtyEngine, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
