// What a firmware author needs to know of the shipped Thumb code, measured on the emulated
// Cortex-M4 (exact mode: the stack pointer is watched at every instruction):
// - "stack/<entry>": the deepest stack of each public entry point, whole call chain included, in
//   bytes below the caller's stack pointer (the goal is 1 KiB or less for every one);
// - "work/...": Thumb instructions executed on the CPU side per SHA-512 block, per 1024-bit modular
//   exponentiation and per RSA-2048 key of each form, with the engine commands beside them.
// These are counts, not times: every run gives the same figures for the same seeds. Each
// benchmark reports its counters; the time columns only say how long the emulation took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Hashwell.h"
#include "Pairloom.h"
#include "Pkarith.h"
#include "algorithm.h"
#include "bigint_oracle.h"
#include "emulated_chip.h"
#include "rng_host.h"
#include "sae_engine.h"

namespace {

using kelvo::emu::Bytes;
using kelvo::emu::EmulatedChip;
using kelvo::emu::Returns;
using oracle::to_bytes;

EmulatedChip& chip() {
    static kelvo::emu::ChipImage image(KELVO_EMU_IMAGE);
    static EmulatedChip c(image);
    return c;
}

kelvo::sae::EngineModel& model() {
    return kelvo::sae::EngineModel::instance();
}

// Operands shared by the measurements: a 2048-bit odd modulus and friends, seeded.
struct Operands {
    oracle::Random rnd{1024};
    mpz_class n2048 = rnd.odd_exact_bits(2048), n1024 = rnd.odd_exact_bits(1024);
    Bytes N2048 = to_bytes(n2048, 256), A2048 = to_bytes(rnd.below(n2048), 256),
          E2048 = to_bytes(rnd.exact_bits(2048), 256), N1024 = to_bytes(n1024, 128),
          A1024 = to_bytes(rnd.below(n1024), 128), E1024 = to_bytes(rnd.exact_bits(1024), 128),
          B768 = to_bytes(rnd.exact_bits(768 * 8), 768), P128 = to_bytes(rnd.exact_bits(1024), 128);
};
const Operands& ops() {
    static Operands o;
    return o;
}

// A fresh chip and engine, seeded, the engine opened unless the measurement opens it itself.
void fresh(bool open) {
    model().power_on_reset();
    chip().power_on_reset();
    chip().set_engine_memory_access(kelvo::emu::EngineMemoryAccess::words_only);
    kelvo::rng::seed(0x5EED0000u);
    if (open) {
        chip().call("rsa_init", {}, Returns::u8);
    }
}

uint32_t place(const Bytes& b) {
    return chip().place(b);
}
uint32_t out(std::size_t n) {
    return chip().reserve(n);
}
void poke(unsigned offset, const Bytes& b) {
    std::copy(b.begin(), b.end(), model().memory() + offset);
}

// One measured call: its figures go into the benchmark's counters.
void measure(benchmark::State& state, const std::string& fn, const std::vector<uint32_t>& args,
             Returns returns) {
    model().reset_counts();
    chip().call(fn, args, returns);
    const auto& s = chip().last_call();
    const auto& c = model().counts();
    state.counters["stack_bytes"] = s.stack_bytes;
    state.counters["thumb_insns"] = static_cast<double>(s.instructions);
    state.counters["pka_cmds"] = static_cast<double>(c.pka_total());
    state.counters["exp_cmds"] = static_cast<double>(c.of(PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN) +
                                                     c.of(PKA_CMD_MEXP | PKA_MEXP_T_GENERAL));
    state.counters["div_cmds"] = static_cast<double>(c.of(SAE_CMD_DIV));
    state.counters["hash_blocks"] = static_cast<double>(c.hash_blocks);
    state.counters["clears"] = static_cast<double>(c.clears);
}

struct Entry {
    std::string name;
    std::function<void(benchmark::State&)> run;
};

// Every public entry point with operands at the sizes that go deepest.
std::vector<Entry> stack_entries() {
    const Operands& o = ops();
    auto simple = [](const char* fn, bool open, std::function<std::vector<uint32_t>()> args,
                     Returns r) {
        return [=](benchmark::State& st) {
            fresh(open);
            measure(st, fn, args(), r);
        };
    };
    auto ctx = [] { return chip().reserve(sizeof(SHA512Context), 0, 4); };
    auto initialised = [ctx](const char* init) {
        uint32_t c = ctx();
        chip().call(init, {c}, Returns::u8);
        return c;
    };
    std::vector<Entry> e = {
        {"rsa_init", simple(
                         "rsa_init", false, [] { return std::vector<uint32_t>{}; }, Returns::u8)},
        {"rsa_close", simple(
                          "rsa_close", true, [] { return std::vector<uint32_t>{}; }, Returns::u8)},
        {"warm_reset",
         simple(
             "warm_reset", false, [] { return std::vector<uint32_t>{}; }, Returns::nothing)},
        {"pka_add_calc",
         simple(
             "pka_add_calc", true, [] { return std::vector<uint32_t>{255}; }, Returns::u16)},
        {"pka_sub_calc",
         simple(
             "pka_sub_calc", true, [] { return std::vector<uint32_t>{256}; }, Returns::u16)},
        {"pka_lshift_calc",
         simple(
             "pka_lshift_calc", true, [] { return std::vector<uint32_t>{255}; }, Returns::u16)},
        {"pka_rshift_calc",
         simple(
             "pka_rshift_calc", true, [] { return std::vector<uint32_t>{256}; }, Returns::u16)},
        {"pka_cmp_calc", simple(
                             "pka_cmp_calc", true,
                             [] {
                                 return std::vector<uint32_t>{256, 256};
                             },
                             Returns::u8)},
        {"pka_mgmrpre_calc",
         [&o](benchmark::State& st) {
             fresh(true);
             poke(PKA_N_OFFSET, o.N2048);
             measure(st, "pka_mgmrpre_calc", {2048}, Returns::u8);
         }},
        {"pka_mgmrpre_init",
         [&o](benchmark::State& st) {
             fresh(true);
             Bytes h = kelvo::sae::EngineModel::montgomery_parameters(o.N2048.data(), 256);
             poke(PKA_N_OFFSET, o.N2048);
             poke(PKA_B_OFFSET, Bytes(h.begin(), h.begin() + 4));
             poke(PKA_INV_OFFSET, Bytes(h.begin() + 4, h.end()));
             measure(st, "pka_mgmrpre_init", {2048}, Returns::u8);
         }},
        {"pka_mexp_calc",
         [&o](benchmark::State& st) {
             fresh(true);
             poke(PKA_N_OFFSET, o.N2048);
             chip().call("pka_mgmrpre_calc", {2048}, Returns::u8);
             poke(PKA_E_OFFSET, o.E2048);
             poke(PKA_A_OFFSET, o.A2048);
             measure(st, "pka_mexp_calc", {PKA_MEXP_T_GENERAL, 2048, 2048}, Returns::u8);
         }},
        {"compare_u8",
         simple(
             "compare_u8", false,
             [&o] {
                 return std::vector<uint32_t>{place(o.N2048), 256, place(o.N2048), 256, 0};
             },
             Returns::u8)},
        {"memcpy_reverse", simple(
                               "memcpy_reverse", false,
                               [&o] {
                                   return std::vector<uint32_t>{out(256), place(o.N2048), 256};
                               },
                               Returns::nothing)},
        {"rsa_getbitlen", simple(
                              "rsa_getbitlen", false,
                              [&o] {
                                  return std::vector<uint32_t>{place(o.N2048), 256};
                              },
                              Returns::u16)},
        {"rsa_chk_equ_pattern",
         simple(
             "rsa_chk_equ_pattern", false,
             [] {
                 return std::vector<uint32_t>{place(Bytes(256, RSA_CHECK_PATTERN)), 256};
             },
             Returns::u8)},
        {"rsa_get_rand", simple(
                             "rsa_get_rand", true,
                             [] {
                                 return std::vector<uint32_t>{out(256), 2048};
                             },
                             Returns::u8)},
        {"rsa_mexp", simple(
                         "rsa_mexp", true,
                         [&o] {
                             return std::vector<uint32_t>{place(o.A2048), place(o.E2048),
                                                          place(o.N2048), out(256),
                                                          2048,           2048};
                         },
                         Returns::u8)},
        {"rsa_mul",
         simple(
             "rsa_mul", true,
             [&o] {
                 return std::vector<uint32_t>{place(o.B768), place(o.B768), out(1536), 6144, 6144};
             },
             Returns::nothing)},
        {"rsa_add", simple(
                        "rsa_add", true,
                        [&o] {
                            Bytes a = o.B768;
                            a.push_back(0);
                            return std::vector<uint32_t>{place(a), 768, place(o.B768), 768};
                        },
                        Returns::u16)},
        {"rsa_sub", simple(
                        "rsa_sub", true,
                        [&o] {
                            return std::vector<uint32_t>{place(o.B768), 768, place(o.N2048), 256};
                        },
                        Returns::u16)},
        {"rsa_compare",
         simple(
             "rsa_compare", false,
             [&o] {
                 return std::vector<uint32_t>{place(o.B768), 768, place(o.B768), 768};
             },
             Returns::u8)},
        {"rsa_mod_mul", simple(
                            "rsa_mod_mul", true,
                            [&o] {
                                return std::vector<uint32_t>{place(o.A2048), place(o.A2048),
                                                             place(o.N2048), out(256), 2048};
                            },
                            Returns::nothing)},
        {"rsa_mod_div", simple(
                            "rsa_mod_div", true,
                            [&o] {
                                Bytes d(o.B768.begin(), o.B768.begin() + 764);
                                return std::vector<uint32_t>{
                                    1, place(d), 764, place({7, 0, 0, 0}), out(764), out(4)};
                            },
                            Returns::nothing)},
        {"rsa_mod_inv",
         simple(
             "rsa_mod_inv", true,
             [&o] {
                 return std::vector<uint32_t>{place(o.A2048), place(o.N2048), out(256), 2048, 2048};
             },
             Returns::u8)},
        {"rsa_bigint_add_one", simple(
                                   "rsa_bigint_add_one", false,
                                   [] {
                                       return std::vector<uint32_t>{place(Bytes(257, 0xFF)), 256};
                                   },
                                   Returns::u16)},
    };
    for (const char* fn : {"rsa_mod0", "rsa_mod1", "rsa_mod2", "rsa_mod3"}) {
        e.push_back({fn, [fn, &o](benchmark::State& st) {
                         fresh(true);
                         Bytes a(o.N2048);
                         a.insert(a.end(), o.A2048.begin(), o.A2048.end()); // 4096 bits
                         std::vector<uint32_t> args = {place(a), 512, place(o.N2048), 256};
                         if (std::string(fn) == "rsa_mod3") {
                             args.push_back(place(kelvo::sae::EngineModel::montgomery_parameters(
                                 o.N2048.data(), 256)));
                         }
                         args.push_back(out(256));
                         measure(st, fn, args, Returns::u16);
                     }});
    }
    // Prime generation and its steps, on 1024-bit candidates (the key halves of RSA-2048).
    e.push_back({"rsa_get_prime", simple(
                                      "rsa_get_prime", true,
                                      [] {
                                          return std::vector<uint32_t>{out(128), 1024};
                                      },
                                      Returns::nothing)});
    e.push_back({"fillprime", simple(
                                  "fillprime", false,
                                  [&o] {
                                      return std::vector<uint32_t>{place(o.P128), 1024};
                                  },
                                  Returns::nothing)});
    e.push_back(
        {"rsa_div_prime_table",
         simple(
             "rsa_div_prime_table", true,
             [&o] {
                 return std::vector<uint32_t>{place(o.P128), 128, out(PAIRLOOM_PRIME_COUNT)};
             },
             Returns::nothing)});
    e.push_back({"check_equ_big_one", simple(
                                          "check_equ_big_one", false,
                                          [] {
                                              Bytes one(128, 0);
                                              one[0] = 1;
                                              return std::vector<uint32_t>{place(one), 128};
                                          },
                                          Returns::u8)});
    for (const char* fn : {"fermat_test", "miller_rabin_test"}) {
        e.push_back({fn, [fn](benchmark::State& st) {
                         fresh(true);
                         uint32_t p = out(128);
                         chip().call("rsa_get_prime", {p, 1024}, Returns::nothing);
                         if (std::string(fn) == "fermat_test") {
                             chip().call("rsa_init", {}, Returns::u8); // A zero beyond one word
                             measure(st, fn, {p, 128, 1024}, Returns::u8);
                         } else {
                             measure(st, fn, {p, 128, PAIRLOOM_MR_ROUNDS}, Returns::u8);
                         }
                     }});
    }
    e.push_back({"fill_para_e",
                 simple(
                     "fill_para_e", false,
                     [&o] {
                         return std::vector<uint32_t>{place(o.N2048), 2048, place(o.N2048), 2048};
                     },
                     Returns::nothing)});
    // Key generation, both forms, the library's e and a supplied one.
    struct KeyEntry {
        const char* fn;
        bool crt;
        int mode; // -1: the wrapper without a mode argument
        bool supplied_e;
    };
    for (KeyEntry k :
         {KeyEntry{"rsa_getkey", false, -1, false}, KeyEntry{"rsa_getprikey", false, -1, true},
          KeyEntry{"rsa_rawgetkey", false, 0, false}, KeyEntry{"rsa_getcrtkey", true, -1, false},
          KeyEntry{"rsa_getcrtprikey", true, -1, true},
          KeyEntry{"rsa_getrawcrtkey", true, 1, true}}) {
        e.push_back({k.fn, [k](benchmark::State& st) {
                         fresh(true);
                         uint32_t e3 = place(k.supplied_e ? Bytes{0x01, 0x00, 0x01} : Bytes(3, 0));
                         std::vector<uint32_t> args;
                         if (k.crt) {
                             args = {out(128), out(128), out(128), out(128), out(128),
                                     e3,       out(256), 17,       2048};
                         } else {
                             args = {e3, out(256), out(256), 17, 2048};
                         }
                         if (k.mode >= 0) {
                             args.push_back(static_cast<uint32_t>(k.mode));
                         }
                         measure(st, k.fn, args, Returns::u8);
                     }});
    }
    // The hash, each step on a context in the state that step expects.
    for (const char* alg : {"sha512", "sha384"}) {
        const std::string a(alg);
        const std::size_t digest = a == "sha512" ? 64 : 48;
        e.push_back({a + "_init", [a, ctx](benchmark::State& st) {
                         fresh(false);
                         measure(st, a + "_init", {ctx()}, Returns::u8);
                     }});
        e.push_back(
            {a + "_input", [a, initialised](benchmark::State& st) {
                 fresh(false);
                 uint32_t c = initialised((a + "_init").c_str());
                 measure(st, a + "_input", {c, place(Bytes(1000, 0x61)), 1000}, Returns::u8);
             }});
        e.push_back({a + "_result", [a, digest, initialised](benchmark::State& st) {
                         fresh(false);
                         uint32_t c = initialised((a + "_init").c_str());
                         chip().call(a + "_input", {c, place(Bytes(120, 0x61)), 120}, Returns::u8);
                         measure(st, a + "_result", {c, out(digest)}, Returns::u8);
                     }});
        e.push_back({a + "_hash", [a, digest](benchmark::State& st) {
                         fresh(false);
                         measure(st, a + "_hash", {place(Bytes(1000, 0x61)), 1000, out(digest)},
                                 Returns::u8);
                     }});
    }
    e.push_back(
        {"sha384_512_init_1",
         simple(
             "sha384_512_init_1", false,
             [] {
                 return std::vector<uint32_t>{chip().image().symbol("SHA512_V"), SHA512_FLAG};
             },
             Returns::u8)});
    e.push_back({"sha512_plus_bytelen", simple(
                                            "sha512_plus_bytelen", false,
                                            [ctx] {
                                                return std::vector<uint32_t>{ctx(), 1000};
                                            },
                                            Returns::u8)});
    e.push_back({"sha512_processmessageblock", [initialised](benchmark::State& st) {
                     fresh(false);
                     measure(st, "sha512_processmessageblock", {initialised("sha512_init")},
                             Returns::nothing);
                 }});
    e.push_back({"sha512_padmessage", [initialised](benchmark::State& st) {
                     fresh(false);
                     measure(st, "sha512_padmessage", {initialised("sha512_init")},
                             Returns::nothing);
                 }});
    return e;
}

// CPU work per unit: one SHA-512 block (16 blocks through sha512_input, divided), one 1024-bit
// exponentiation (full-length exponent and e = 65537), one RSA-2048 key of each form.
void BM_Sha512Block(benchmark::State& state) {
    for (auto _ : state) {
        fresh(false);
        uint32_t c = chip().reserve(sizeof(SHA512Context), 0, 4);
        chip().call("sha512_init", {c}, Returns::u8);
        measure(state, "sha512_input", {c, place(Bytes(16 * 128, 0x61)), 16 * 128}, Returns::u8);
    }
    for (const char* k :
         {"thumb_insns", "hash_blocks", "pka_cmds", "exp_cmds", "div_cmds", "clears"}) {
        state.counters[k] = state.counters[k] / 16;
    }
}
BENCHMARK(BM_Sha512Block)->Name("work/sha512_per_block")->Iterations(1);

void BM_Mexp1024(benchmark::State& state) {
    const Operands& o = ops();
    const bool full = state.range(0) != 0;
    for (auto _ : state) {
        fresh(true);
        const Bytes e = full ? o.E1024 : Bytes{0x01, 0x00, 0x01};
        measure(state, "rsa_mexp",
                {place(o.A1024), place(e), place(o.N1024), out(128), full ? 1024u : 17u, 1024},
                Returns::u8);
    }
}
BENCHMARK(BM_Mexp1024)->Name("work/rsa_mexp_1024")->Arg(1)->Arg(0)->Iterations(1);

// Mean, standard deviation, median and 95th percentile of one figure over the keys.
void report(benchmark::State& state, const std::string& name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double mean = 0;
    for (double x : v) {
        mean += x;
    }
    mean /= static_cast<double>(v.size());
    double var = 0;
    for (double x : v) {
        var += (x - mean) * (x - mean);
    }
    const double sd = v.size() > 1 ? std::sqrt(var / static_cast<double>(v.size() - 1)) : 0;
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    };
    state.counters[name + "_mean"] = mean;
    state.counters[name + "_sd"] = sd;
    state.counters[name + "_median"] = at(0.5);
    state.counters[name + "_p95"] = at(0.95);
}

// What the algorithm predicts for one RSA-2048 key (e = 65537), from the sieve and the density of
// primes. Per prime of 1024 bits the search steps through ln(2^1024) / 2 odd candidates on average
// (the distance from a random start to the next prime is ln(2^1024) on average, half of it odd).
// - Divisions: the residue table of the first candidate takes one per odd prime up to 251 (53);
//   every candidate then takes one per table prime, all 53 whichever divides it, so that the work
//   tells nothing of the prime found.
// - Exponentiations: the share that no table prime divides (0.2007) reaches the Fermat test, one
//   exponentiation each; the prime then costs 8 Miller-Rabin rounds of one exponentiation each,
//   plus the steps a round needs beyond y = +-1 (t - 1 for a base whose power a^q has order 2^t,
//   for n - 1 = 2^s q with s distributed as in random primes). The key's round trip adds 2 (plain)
//   or 1 (CRT, the decryption being outside).
// - Clears: 2 for the first candidate (its own and the residue table's), 1 after each candidate
//   that failed the Fermat test, 1 for the Miller-Rabin test and 2 per round (the base's draw, the
//   round); per key the multiplications, inverses, round trip and final wipe add 5 (plain: phi, d,
//   n, round trip, wipe) or 8 (CRT: phi, dp, dq, n, u, round trip, n again, wipe).
// Thumb instructions have no such prediction: the sieve and the prime density count the engine's
// work, not what the compiler makes of the code around each command.
struct KeyExpectation {
    double exps, divs, clears;
};

KeyExpectation expected_key_work(bool crt) {
    double survive = 1;
    unsigned table_primes = 0;
    for (unsigned p = 3; p < 256; p += 2) {
        bool prime = true;
        for (unsigned d = 3; d * d <= p; d += 2) {
            prime = prime && p % d != 0;
        }
        if (prime) {
            survive *= 1.0 - 1.0 / p;
            table_primes++;
        }
    }
    const double divisions_per_candidate = table_primes;
    const double candidates = 1024 * std::log(2.0) / 2;
    const double fermat_tests = candidates * survive;
    double extra_per_round = 0; // over s (P(s) = 2^-s) and t (order 2^t of a^q in 2^s)
    for (unsigned s = 1; s < 60; ++s) {
        double given_s = 0;
        for (unsigned t = 2; t <= s; ++t) {
            given_s += (t - 1) * std::ldexp(1.0, static_cast<int>(t) - 1 - static_cast<int>(s));
        }
        extra_per_round += std::ldexp(given_s, -static_cast<int>(s));
    }
    const double rounds = PAIRLOOM_MR_ROUNDS;
    KeyExpectation e{};
    e.exps = 2 * (fermat_tests + rounds * (1 + extra_per_round)) + (crt ? 1 : 2);
    e.divs = 2 * (table_primes + candidates * divisions_per_candidate);
    e.clears = 2 * (2 + (fermat_tests - 1) + 1 + 2 * rounds) + (crt ? 8 : 5);
    return e;
}

// Seeded RSA-2048 keys (e = 65537), 200 per form: the spread of the engine's and the CPU's work.
void BM_Key2048(benchmark::State& state) {
    const bool crt = state.range(0) != 0;
    uint64_t seed = 1;
    std::vector<double> insns, exps, divs, clears;
    double pka = 0, stack = 0;
    chip().set_exact(false); // instructions are counted per block either way
    for (auto _ : state) {
        fresh(true);
        kelvo::rng::seed(0xC0FFEE00u + seed++);
        uint32_t e = out(3), n = out(256);
        std::vector<uint32_t> args;
        if (crt) {
            args = {out(128), out(128), out(128), out(128), out(128), e, n, 17, 2048};
        } else {
            args = {e, out(256), n, 17, 2048};
        }
        measure(state, crt ? "rsa_getcrtkey" : "rsa_getkey", args, Returns::u8);
        insns.push_back(state.counters["thumb_insns"]);
        exps.push_back(state.counters["exp_cmds"]);
        divs.push_back(state.counters["div_cmds"]);
        clears.push_back(state.counters["clears"]);
        pka += state.counters["pka_cmds"];
        stack = std::max<double>(stack, state.counters["stack_bytes"]);
    }
    chip().set_exact(true);
    state.counters.clear();
    report(state, "thumb_insns", insns);
    report(state, "exp_cmds", exps);
    report(state, "div_cmds", divs);
    report(state, "clears", clears);
    const KeyExpectation expected = expected_key_work(crt);
    state.counters["exp_cmds_expected"] = expected.exps;
    state.counters["div_cmds_expected"] = expected.divs;
    state.counters["clears_expected"] = expected.clears;
    state.counters["pka_cmds_mean"] = pka / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Key2048)
    ->Name("work/rsa_2048_key")
    ->ArgName("crt")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    chip().set_exact(true);
    for (const Entry& e : stack_entries()) {
        auto run = e.run;
        benchmark::RegisterBenchmark(("stack/" + e.name).c_str(),
                                     [run](benchmark::State& st) {
                                         for (auto _ : st) {
                                             try {
                                                 run(st);
                                             } catch (const std::exception& ex) {
                                                 st.SkipWithError(ex.what());
                                             }
                                         }
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
