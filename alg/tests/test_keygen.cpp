// RSA key generation: the argument checks, fill_para_e, and keys of every form and mode that
// OpenSSL accepts as consistent RSA keys and that round-trip a random message through OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Pairloom.h"
#include "bigint_oracle.h"
#include "keygen_cases.h"
#include "pka_fixture.h"
#include "rng_host.h"
#include "rsa_key_judge.h"
#include "sae_host_bus.h"

using oracle::Bytes;
using oracle::from_bytes;
using oracle::to_bytes;

namespace {

constexpr U8 GUARD = 0xEE;
constexpr size_t GUARD_BYTES = 8;

// A caller buffer of len bytes followed by guard bytes that no call may touch.
struct Buffer {
    explicit Buffer(size_t len, U8 fill = GUARD) : bytes(len + GUARD_BYTES, GUARD), len(len) {
        std::fill(bytes.begin(), bytes.begin() + len, fill);
    }
    U8* data() { return bytes.data(); }
    mpz_class value() const { return from_bytes(bytes.data(), len); }
    bool guard_intact() const {
        return std::all_of(bytes.begin() + len, bytes.end(), [](U8 b) { return b == GUARD; });
    }
    bool untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](U8 b) { return b == GUARD; });
    }
    Bytes bytes;
    size_t len;
};

using judge::RsaKey;

class KeyGen : public PkaTest {
protected:
    oracle::Random rnd{65537};
    uint64_t seed_offset() const override { return 42; }
};

// ---- argument checks -------------------------------------------------------------------------

TEST_F(KeyGen, RefusedLengthsWriteNothingAndTouchNoEngine) {
    for (const keygen_cases::Lengths& c : keygen_cases::kRefused) {
        model().reset_counts();
        Buffer e(300), d(300), n(300), p(300), q(300), dp(300), dq(300), u(300);
        EXPECT_EQ(rsa_getkey(e.data(), d.data(), n.data(), c.ebitlen, c.nbitlen), c.expected);
        EXPECT_EQ(rsa_getcrtkey(p.data(), q.data(), dp.data(), dq.data(), u.data(), e.data(),
                                n.data(), c.ebitlen, c.nbitlen),
                  c.expected);
        Buffer odd_e(300, 0x03);
        EXPECT_EQ(rsa_getprikey(odd_e.data(), d.data(), n.data(), c.ebitlen, c.nbitlen),
                  c.expected);
        EXPECT_EQ(rsa_getcrtprikey(p.data(), q.data(), dp.data(), dq.data(), u.data(), odd_e.data(),
                                   n.data(), c.ebitlen, c.nbitlen),
                  c.expected);
        for (const Buffer* b : {&e, &d, &n, &p, &q, &dp, &dq, &u}) {
            EXPECT_TRUE(b->untouched()) << c.ebitlen << "/" << c.nbitlen;
        }
        EXPECT_EQ(model().counts().pka_total(), 0u);
    }
}

TEST_F(KeyGen, EvenSuppliedExponentIsRefusedBeforeAnythingElse) {
    // Even with lengths that would be refused too: the exponent test comes first.
    for (U16 nbitlen : {512, 127}) {
        model().reset_counts();
        Buffer e(64, 0x00), d(64), n(64), p(32), q(32), dp(32), dq(32), u(32);
        e.bytes[0] = 0x10;
        EXPECT_EQ(rsa_getprikey(e.data(), d.data(), n.data(), 17, nbitlen), FillEArgError);
        EXPECT_EQ(rsa_getcrtprikey(p.data(), q.data(), dp.data(), dq.data(), u.data(), e.data(),
                                   n.data(), 17, nbitlen),
                  FillEArgError);
        for (const Buffer* b : {&d, &n, &p, &q, &dp, &dq, &u}) {
            EXPECT_TRUE(b->untouched());
        }
        EXPECT_EQ(e.bytes[0], 0x10);
        EXPECT_EQ(model().counts().pka_total(), 0u);
    }
}

// ---- fill_para_e -----------------------------------------------------------------------------

TEST(FillParaE, ForcesTopBitsAndOddnessAndStaysBelowTheLongerModulus) {
    for (const keygen_cases::FillParaE& c : keygen_cases::kFillParaE) {
        Bytes e = c.e, n = c.n;
        fill_para_e(e.data(), c.ebitlen, n.data(), c.nbitlen);
        EXPECT_EQ(e, c.expected) << "ebitlen " << c.ebitlen;
        EXPECT_EQ(n, c.n) << "n is only read";
    }
}

// An exponent as long as n that fill_para_e cannot bring below phi: the random source is
// scripted so that the first exponent draws are all ones, which fill_para_e turns into phi's top
// byte over ones below it (above phi). Such an exponent must count as failed and be drawn again;
// enough of them are scripted that several prime pairs meet one.
TEST_F(KeyGen, ExponentAsLongAsNNotBelowPhiIsDrawnAgain) {
    constexpr U16 kBits = 512;
    constexpr size_t kBytes = kBits / 8;
    constexpr unsigned kScripted = 30;
    for (bool crt : {false, true}) {
        SCOPED_TRACE(crt ? "CRT form" : "plain form");
        auto stream = std::make_shared<std::mt19937_64>(7 + crt);
        auto exponent_draws = std::make_shared<unsigned>(0);
        kelvo::rng::set_source([stream, exponent_draws](uint8_t* buf, std::size_t count) {
            // Only the exponent is drawn in n's length; primes and bases take half of it.
            if (count == kBytes && ++*exponent_draws <= kScripted) {
                std::fill(buf, buf + count, 0xFF);
                return;
            }
            for (std::size_t i = 0; i < count; ++i) {
                buf[i] = static_cast<uint8_t>((*stream)() >> 56);
            }
        });
        Buffer e(kBytes), d(kBytes), n(kBytes), p(kBytes / 2), q(kBytes / 2), dp(kBytes / 2),
            dq(kBytes / 2), u(kBytes / 2);
        const auto within =
            key_generation_budget(crt ? "rsa_getcrtkey" : "rsa_getkey", kBits, kBits);
        const U8 r = crt ? rsa_getcrtkey(p.data(), q.data(), dp.data(), dq.data(), u.data(),
                                         e.data(), n.data(), kBits, kBits)
                         : rsa_getkey(e.data(), d.data(), n.data(), kBits, kBits);
        ASSERT_EQ(r, RSASuccess);
        EXPECT_GT(*exponent_draws, kScripted) << "an exponent not below phi was taken";
        mpz_class P, Q;
        if (crt) {
            P = p.value();
            Q = q.value();
        } else {
            ASSERT_TRUE(judge::factor(n.value(), e.value(), d.value(), P, Q));
        }
        const mpz_class phi = (P - 1) * (Q - 1);
        EXPECT_EQ(P * Q, n.value());
        EXPECT_LT(e.value(), phi) << "e = " << e.value().get_str(16);
        EXPECT_EQ(oracle::bitlen(e.value()), kBits);
        if (!crt) {
            EXPECT_EQ(e.value() * d.value() % phi, 1);
        }
    }
}

// ---- secrets wiped from the stack -------------------------------------------------------------

// The key generation runs inside a stack region painted beforehand, at the same depth, so that
// whatever it leaves behind there can be read back afterwards from the caller's frame. A pad
// frame in between keeps the reading code's own frame above the region.
constexpr std::size_t kRegionBytes = 256 * 1024;
constexpr std::size_t kPadBytes = 8 * 1024;
constexpr U8 kPaint = 0xA5;

__attribute__((noinline)) void paint_region(void* where) {
    volatile U8 region[kRegionBytes];
    for (std::size_t i = 0; i < kRegionBytes; ++i) {
        region[i] = kPaint;
    }
    *static_cast<uintptr_t*>(where) = reinterpret_cast<uintptr_t>(&region[0]);
}

__attribute__((noinline)) void below_pad(void (*f)(void*), void* arg) {
    volatile U8 pad[kPadBytes];
    pad[0] = 0;
    f(arg);
    pad[kPadBytes - 1] = pad[0];
}

struct KeyCall {
    Buffer *e, *d, *n;
    U16 ebitlen, nbitlen;
    U8 result;
};

__attribute__((noinline)) void call_getkey(void* arg) {
    KeyCall* c = static_cast<KeyCall*>(arg);
    c->result = rsa_getkey(c->e->data(), c->d->data(), c->n->data(), c->ebitlen, c->nbitlen);
}

struct PrimeCall {
    Bytes* prime;
    U16 bitlen;
};

__attribute__((noinline)) void call_get_prime(void* arg) {
    PrimeCall* c = static_cast<PrimeCall*>(arg);
    rsa_get_prime(c->prime->data(), c->bitlen);
}

struct MillerRabinCall {
    Bytes* prime;
    U8 result;
};

__attribute__((noinline)) void call_miller_rabin(void* arg) {
    MillerRabinCall* c = static_cast<MillerRabinCall*>(arg);
    c->result = miller_rabin_test(c->prime->data(), c->prime->size(), PAIRLOOM_MR_ROUNDS);
}

// Runs f(arg) in a freshly painted stack region, the engine model leaving the stack below its
// callers as the chip would, and gives back what the region holds afterwards.
Bytes region_after(void (*f)(void*), void* arg) {
    Bytes region(kRegionBytes);
    uintptr_t lo = 0;
    kelvo::sae::set_stack_preserving(true);
    below_pad(paint_region, &lo);
    below_pad(f, arg);
    kelvo::sae::set_stack_preserving(false);
    for (std::size_t i = 0; i < kRegionBytes; ++i) {
        region[i] = *reinterpret_cast<volatile const U8*>(lo + i);
    }
    EXPECT_EQ(std::count(region.begin(), region.begin() + 4096, kPaint), 4096)
        << "the call went deeper than the painted region";
    EXPECT_LT(std::count(region.begin(), region.end(), kPaint), kRegionBytes)
        << "the call did not run in the painted region";
    return region;
}

// Whether any 8-byte run of the secret (least significant byte first, as the library keeps it)
// lies in the region; runs of one repeated byte are skipped (zeroed or painted stack has them), and
// so are runs that `known` holds (a public value that shares bytes with the secret).
bool holds_part_of(const Bytes& region, const Bytes& secret, std::size_t* at,
                   const Bytes& known = {}) {
    constexpr std::size_t kRun = 8;
    for (std::size_t off = 0; off + kRun <= secret.size(); ++off) {
        const auto first = secret.begin() + off;
        if (std::all_of(first, first + kRun, [&](U8 b) { return b == *first; }) ||
            std::search(known.begin(), known.end(), first, first + kRun) != known.end()) {
            continue;
        }
        auto hit = std::search(region.begin(), region.end(), first, first + kRun);
        if (hit != region.end()) {
            *at = static_cast<std::size_t>(hit - region.begin());
            return true;
        }
    }
    return false;
}

using Secrets = std::vector<std::pair<std::string, Bytes>>;

void expect_none_left(const Bytes& region, const Secrets& secrets, const Bytes& known = {}) {
    for (const auto& [name, bytes] : secrets) {
        std::size_t at = 0;
        EXPECT_FALSE(holds_part_of(region, bytes, &at, known))
            << name << " left on the stack, " << (kRegionBytes - at) << " bytes below the top";
    }
}

// The odd part q of n - 1 = 2^s q, as the Miller-Rabin test keeps it.
Bytes odd_part_of_n_minus_one(const mpz_class& n) {
    mpz_class odd = n - 1;
    while (mpz_even_p(odd.get_mpz_t())) {
        odd >>= 1;
    }
    return to_bytes(odd, oracle::bytes_of_bits(oracle::bitlen(odd)));
}

class SecretsWiped : public KeyGen {
protected:
    // Modulus, exponent and base of every exponentiation, as the engine takes them.
    struct Exp {
        mpz_class n, e;
        Bytes a;
    };
    std::vector<Exp> exps;
    void SetUp() override {
        KeyGen::SetUp();
        model().set_command_hook([this](uint32_t command) {
            if (command == (PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN)) {
                const U8* ram = model().memory();
                exps.push_back({from_bytes(ram + PKA_N_OFFSET, 32),
                                from_bytes(ram + PKA_E_OFFSET, 32),
                                Bytes(ram + PKA_A_OFFSET, ram + PKA_A_OFFSET + 32)});
            }
        });
    }
    void TearDown() override {
        model().set_command_hook(nullptr);
        KeyGen::TearDown();
    }
    // The Miller-Rabin bases tried on n (not the Fermat base, a constant).
    void add_bases(const mpz_class& n, const std::string& name, Secrets& secrets) const {
        for (const Exp& x : exps) {
            if (x.n == n && x.e != n - 1) {
                secrets.push_back({"a Miller-Rabin base of " + name, x.a});
            }
        }
    }
};

TEST_F(SecretsWiped, NoPrimeOrMillerRabinTemporaryStaysOnTheStackAfterKeyGeneration) {
    constexpr U16 kBits = 512;
    Buffer e(3), d(kBits / 8), n(kBits / 8);
    KeyCall call{&e, &d, &n, 17, kBits, 0xFF};
    const auto within = key_generation_budget("rsa_getkey", kBits, 17);
    const Bytes region = region_after(call_getkey, &call);
    ASSERT_EQ(call.result, RSASuccess);

    mpz_class p, q;
    ASSERT_TRUE(judge::factor(n.value(), e.value(), d.value(), p, q));
    Secrets secrets;
    for (const mpz_class& prime : {p, q}) {
        const std::string name = prime == p ? "p" : "q";
        secrets.push_back({name, to_bytes(prime, 32)});
        secrets.push_back({name + " - 1", to_bytes(prime - 1, 32)});
        secrets.push_back({"Miller-Rabin q of " + name, odd_part_of_n_minus_one(prime)});
        secrets.push_back({"the residue table of " + name, oracle::residue_table(prime)});
        add_bases(prime, name, secrets);
    }
    EXPECT_GE(secrets.size(), 8u + 2u * PAIRLOOM_MR_ROUNDS);
    expect_none_left(region, secrets);
}

// The Miller-Rabin test on its own, so that nothing after it reuses its stack: its copies of the
// candidate's q and of the bases must be gone when it returns.
TEST_F(SecretsWiped, NoMillerRabinTemporaryStaysOnTheStack) {
    mpz_class prime;
    mpz_nextprime(prime.get_mpz_t(), rnd.exact_bits(256).get_mpz_t());
    Bytes bytes = to_bytes(prime, 32);
    MillerRabinCall call{&bytes, 0xFF};
    // Every command costs a copy of the stack here: a much tighter bound than the test's own.
    const auto within = budget("miller_rabin_test of 256 bits", 1000);
    const Bytes region = region_after(call_miller_rabin, &call);
    ASSERT_EQ(call.result, MR_PROBABLY_PRIME);
    Secrets secrets = {{"Miller-Rabin q", odd_part_of_n_minus_one(prime)}};
    add_bases(prime, "the candidate", secrets);
    EXPECT_GE(secrets.size(), 1u + PAIRLOOM_MR_ROUNDS);
    expect_none_left(region, secrets);
}

// The prime search on its own, so that nothing after it reuses its stack: the residue table of
// the prime it found, which tells the prime's upper part modulo every table prime, must be gone
// when it returns.
TEST_F(SecretsWiped, NoResidueTableStaysOnTheStackAfterThePrimeSearch) {
    for (U16 bits : {256, 1024}) {
        Bytes prime(oracle::bytes_of_bits(bits));
        PrimeCall call{&prime, bits};
        const auto within = prime_search_budget(bits);
        const Bytes region = region_after(call_get_prime, &call);
        ASSERT_TRUE(mpz_probab_prime_p(from_bytes(prime).get_mpz_t(), 30));
        expect_none_left(region,
                         {{"the residue table of the " + std::to_string(bits) + "-bit prime",
                           oracle::residue_table(from_bytes(prime))}});
    }
}

// Every key form, after it returns and before rsa_close: no part of a secret in engine memory, and
// none on the stack below the caller. The CRT forms' outside exponentiation is the platform's (its
// leftovers are its own) and leaves the stack as it found it.
struct KeyForm {
    const char* name;
    bool crt;
    U8 mode; // 0: the library's exponent, 1: the caller's
    bool raw;
    U16 ebitlen;
};

void PrintTo(const KeyForm& f, std::ostream* os) {
    *os << f.name;
}

class SecretsWipedForm : public SecretsWiped, public ::testing::WithParamInterface<KeyForm> {};

struct AnyKeyCall {
    const KeyForm* form;
    Buffer *e, *d, *n, *p, *q, *dp, *dq, *u;
    U16 nbitlen;
    U8 result;
};

__attribute__((noinline)) void call_key_form(void* arg) {
    AnyKeyCall* c = static_cast<AnyKeyCall*>(arg);
    const KeyForm& f = *c->form;
    if (f.crt) {
        U8* a[] = {c->p->data(), c->q->data(), c->dp->data(), c->dq->data(),
                   c->u->data(), c->e->data(), c->n->data()};
        c->result =
            f.raw ? rsa_getrawcrtkey(a[0], a[1], a[2], a[3], a[4], a[5], a[6], f.ebitlen,
                                     c->nbitlen, f.mode)
            : f.mode == 0
                ? rsa_getcrtkey(a[0], a[1], a[2], a[3], a[4], a[5], a[6], f.ebitlen, c->nbitlen)
                : rsa_getcrtprikey(a[0], a[1], a[2], a[3], a[4], a[5], a[6], f.ebitlen, c->nbitlen);
    } else {
        U8 *e = c->e->data(), *d = c->d->data(), *n = c->n->data();
        c->result = f.raw         ? rsa_rawgetkey(e, d, n, f.ebitlen, c->nbitlen, f.mode)
                    : f.mode == 0 ? rsa_getkey(e, d, n, f.ebitlen, c->nbitlen)
                                  : rsa_getprikey(e, d, n, f.ebitlen, c->nbitlen);
    }
}

TEST_P(SecretsWipedForm, NoSecretInTheEngineOrOnTheStackWhenTheKeyFunctionReturns) {
    const KeyForm& f = GetParam();
    constexpr U16 kBits = 512;
    constexpr std::size_t kBytes = kBits / 8, kPBytes = kBytes / 2;
    Buffer e(oracle::bytes_of_bits(f.ebitlen)), d(kBytes), n(kBytes), p(kPBytes), q(kPBytes),
        dp(kPBytes), dq(kPBytes), u(kPBytes);
    if (f.mode == 1) {
        const Bytes supplied = to_bytes(mpz_class(65537), e.len);
        std::copy(supplied.begin(), supplied.end(), e.bytes.begin());
    }
    // Whatever the engine does not promise to change it is taken to keep: the worst case here.
    model().set_leftovers(kelvo::sae::EngineModel::Leftovers::kept);
    AnyKeyCall call{&f, &e, &d, &n, &p, &q, &dp, &dq, &u, kBits, 0xFF};
    const Bytes region = region_after(call_key_form, &call);
    ASSERT_EQ(call.result, RSASuccess);
    const Bytes engine(model().memory(), model().memory() + SAE_RAM_SIZE);

    RsaKey key;
    key.n = n.value();
    key.e = e.value();
    if (f.crt) {
        key.p = p.value();
        key.q = q.value();
        mpz_invert(key.d.get_mpz_t(), key.e.get_mpz_t(),
                   mpz_class((key.p - 1) * (key.q - 1)).get_mpz_t());
    } else {
        key.d = d.value();
        ASSERT_TRUE(judge::factor(key.n, key.e, key.d, key.p, key.q));
    }
    const mpz_class phi = (key.p - 1) * (key.q - 1);
    key.dp = key.d % (key.p - 1);
    key.dq = key.d % (key.q - 1);
    mpz_invert(key.u.get_mpz_t(), key.q.get_mpz_t(), key.p.get_mpz_t());
    Secrets secrets = {{"d", to_bytes(key.d, kBytes)},
                       {"phi", to_bytes(phi, kBytes)},
                       {"dp", to_bytes(key.dp, kPBytes)},
                       {"dq", to_bytes(key.dq, kPBytes)},
                       {"u", to_bytes(key.u, kPBytes)}};
    for (const mpz_class& prime : {key.p, key.q}) {
        const std::string name = prime == key.p ? "p" : "q";
        secrets.push_back({name, to_bytes(prime, kPBytes)});
        secrets.push_back({name + " - 1", to_bytes(prime - 1, kPBytes)});
        secrets.push_back({"Miller-Rabin q of " + name, odd_part_of_n_minus_one(prime)});
        secrets.push_back({"the residue table of " + name, oracle::residue_table(prime)});
        add_bases(prime, name, secrets);
    }
    EXPECT_GE(secrets.size(), 13u + 2u * PAIRLOOM_MR_ROUNDS);
    // phi shares its upper half with the public n: only runs that n does not hold count. (Zeroing
    // those runs instead would leave runs of a few secret bytes and many zeros to look for, which
    // any pointer on the stack can hold.)
    const Bytes public_n = to_bytes(key.n, kBytes);
    for (const auto& [name, bytes] : secrets) {
        std::size_t at = 0;
        EXPECT_FALSE(holds_part_of(engine, bytes, &at, public_n))
            << name << " left in engine memory at offset 0x" << std::hex << at;
    }
    expect_none_left(region, secrets, public_n);
}

INSTANTIATE_TEST_SUITE_P(EveryKeyForm, SecretsWipedForm,
                         ::testing::Values(KeyForm{"Getkey", false, 0, false, 17},
                                           KeyForm{"Getprikey", false, 1, false, 17},
                                           KeyForm{"RawgetkeyRandomE", false, 0, true, 100},
                                           KeyForm{"RawgetkeySuppliedE", false, 1, true, 17},
                                           KeyForm{"Getcrtkey", true, 0, false, 17},
                                           KeyForm{"Getcrtprikey", true, 1, false, 17},
                                           KeyForm{"GetrawcrtkeyRandomE", true, 0, true, 100},
                                           KeyForm{"GetrawcrtkeySuppliedE", true, 1, true, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- generated keys ----------------------------------------------------------------------------

enum class Form { Plain, Crt };

struct KeyCase {
    Form form;
    bool supplied; // mode 1: the caller's exponent
    U16 nbitlen;
    U16 ebitlen;
    const char* supplied_e; // decimal, for mode 1
};

std::string name_of(const ::testing::TestParamInfo<KeyCase>& info) {
    const KeyCase& c = info.param;
    return std::string(c.form == Form::Plain ? "Plain" : "Crt") +
           (c.supplied ? "SuppliedE" : "ChosenE") + "N" + std::to_string(c.nbitlen) + "E" +
           std::to_string(c.ebitlen);
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << (c.form == Form::Plain ? "plain" : "CRT") << ' ' << c.nbitlen << " bits, e of "
        << c.ebitlen << " bits" << (c.supplied ? ", supplied" : "");
}

class GeneratedKey : public KeyGen, public ::testing::WithParamInterface<KeyCase> {};

void expect_chosen_exponent(const mpz_class& e, U16 ebitlen) {
    if (ebitlen == 2) {
        EXPECT_EQ(e, 3);
    } else if (ebitlen == 5) {
        EXPECT_EQ(e, 17);
    } else if (ebitlen == 17) {
        EXPECT_EQ(e, 65537);
    } else {
        EXPECT_TRUE(mpz_odd_p(e.get_mpz_t()));
        EXPECT_EQ(oracle::bitlen(e), ebitlen);
    }
}

TEST_P(GeneratedKey, IsAConsistentRsaKeyThatRoundTrips) {
    const KeyCase& c = GetParam();
    const size_t nbytes = oracle::bytes_of_bits(c.nbitlen);
    const U16 pbitlen = c.nbitlen / 2;
    const size_t pbytes = oracle::bytes_of_bits(pbitlen);
    const size_t ebytes = oracle::bytes_of_bits(c.ebitlen);

    Buffer e(ebytes), n(2 * pbytes), d(nbytes), p(pbytes), q(pbytes), dp(pbytes), dq(pbytes),
        u(pbytes);
    mpz_class supplied;
    if (c.supplied) {
        supplied = mpz_class(c.supplied_e);
        Bytes eb = to_bytes(supplied, ebytes);
        std::copy(eb.begin(), eb.end(), e.bytes.begin());
    }
    const U8 mode = c.supplied ? 1 : 0;
    const char* function = c.form == Form::Plain
                               ? (c.supplied ? "rsa_getprikey" : "rsa_rawgetkey")
                               : (c.supplied ? "rsa_getcrtprikey" : "rsa_getcrtkey");
    const auto within = key_generation_budget(function, c.nbitlen, c.ebitlen);
    U8 result;
    if (c.form == Form::Plain) {
        result = c.supplied
                     ? rsa_getprikey(e.data(), d.data(), n.data(), c.ebitlen, c.nbitlen)
                     : rsa_rawgetkey(e.data(), d.data(), n.data(), c.ebitlen, c.nbitlen, mode);
    } else {
        result = c.supplied ? rsa_getcrtprikey(p.data(), q.data(), dp.data(), dq.data(), u.data(),
                                               e.data(), n.data(), c.ebitlen, c.nbitlen)
                            : rsa_getcrtkey(p.data(), q.data(), dp.data(), dq.data(), u.data(),
                                            e.data(), n.data(), c.ebitlen, c.nbitlen);
    }
    ASSERT_EQ(result, RSASuccess);
    for (const Buffer* b : {&e, &n, &d, &p, &q, &dp, &dq, &u}) {
        EXPECT_TRUE(b->guard_intact()) << "a buffer was written beyond its length";
    }

    RsaKey key;
    key.n = n.value();
    key.e = e.value();
    EXPECT_EQ(oracle::bitlen(key.n), c.nbitlen);
    if (n.len > nbytes) {
        EXPECT_EQ(n.bytes[n.len - 1], 0) << "the extra top byte of n is 0";
    }
    if (c.supplied) {
        EXPECT_EQ(key.e, supplied) << "a supplied exponent is never changed";
    } else {
        expect_chosen_exponent(key.e, c.ebitlen);
    }

    if (c.form == Form::Plain) {
        key.d = d.value();
        ASSERT_TRUE(judge::factor(key.n, key.e, key.d, key.p, key.q));
        const mpz_class phi = (key.p - 1) * (key.q - 1);
        EXPECT_EQ(key.e * key.d % phi, 1) << "e d = 1 mod phi";
        EXPECT_EQ(oracle::bitlen(key.p), pbitlen);
        EXPECT_EQ(oracle::bitlen(key.q), pbitlen);
        // Round trip with n, e, d alone (no factors), then OpenSSL's full check with them.
        RsaKey public_private{key.n, key.e, key.d, 0, 0, 0, 0, 0};
        EXPECT_TRUE(judge::round_trip(public_private, rnd));
        key.dp = key.d % (key.p - 1);
        key.dq = key.d % (key.q - 1);
        mpz_invert(key.u.get_mpz_t(), key.q.get_mpz_t(), key.p.get_mpz_t());
    } else {
        key.p = p.value();
        key.q = q.value();
        key.dp = dp.value();
        key.dq = dq.value();
        key.u = u.value();
        EXPECT_GT(key.p, key.q);
        EXPECT_EQ(key.p * key.q, key.n);
        EXPECT_EQ(oracle::bitlen(key.p), pbitlen);
        EXPECT_EQ(oracle::bitlen(key.q), pbitlen);
        EXPECT_EQ(key.dp * key.e % (key.p - 1), 1);
        EXPECT_EQ(key.dq * key.e % (key.q - 1), 1);
        EXPECT_EQ(key.u * key.q % key.p, 1);
        mpz_invert(key.d.get_mpz_t(), key.e.get_mpz_t(),
                   mpz_class((key.p - 1) * (key.q - 1)).get_mpz_t());
    }
    EXPECT_TRUE(judge::accepts(key)) << "n = " << key.n.get_str(16);
    EXPECT_TRUE(judge::round_trip(key, rnd));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GeneratedKey,
    ::testing::Values(
        // Plain form, library's exponent: the fixed ones, random ones, odd sizes, the limits.
        KeyCase{Form::Plain, false, 512, 17, nullptr},
        KeyCase{Form::Plain, false, 1024, 17, nullptr},
        KeyCase{Form::Plain, false, 2048, 17, nullptr},
        KeyCase{Form::Plain, false, 1026, 17, nullptr},
        KeyCase{Form::Plain, false, 512, 2, nullptr}, KeyCase{Form::Plain, false, 512, 5, nullptr},
        KeyCase{Form::Plain, false, 128, 17, nullptr},
        KeyCase{Form::Plain, false, 768, 100, nullptr},
        KeyCase{Form::Plain, false, 514, 514, nullptr},
        KeyCase{Form::Plain, false, 1024, 9, nullptr},
        // Plain form, caller's exponent.
        KeyCase{Form::Plain, true, 512, 17, "65537"}, KeyCase{Form::Plain, true, 1026, 2, "3"},
        KeyCase{Form::Plain, true, 1024, 64, "18446744073709551557"},
        // CRT form, library's exponent.
        KeyCase{Form::Crt, false, 512, 17, nullptr}, KeyCase{Form::Crt, false, 1024, 17, nullptr},
        KeyCase{Form::Crt, false, 2048, 17, nullptr}, KeyCase{Form::Crt, false, 1026, 17, nullptr},
        KeyCase{Form::Crt, false, 130, 5, nullptr}, KeyCase{Form::Crt, false, 512, 2, nullptr},
        KeyCase{Form::Crt, false, 640, 300, nullptr}, KeyCase{Form::Crt, false, 520, 520, nullptr},
        // CRT form, caller's exponent.
        KeyCase{Form::Crt, true, 512, 17, "65537"},
        KeyCase{Form::Crt, true, 1024, 41, "1099511627791"},
        KeyCase{Form::Crt, true, 1030, 2, "3"}),
    name_of);

} // namespace
