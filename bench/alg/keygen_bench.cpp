// RSA key generation over the engine model: host time per key and the engine commands per key by
// type. Built twice from this source: against the library as shipped (the next candidate steps
// from the failed one and reuses its residue table) and against a Pairloom built with
// PAIRLOOM_FRESH_CANDIDATES (a fresh random candidate after every failure), the reference.
//
// Each key is generated from a seed of its own, and both builds walk the same seeds, so they
// search the same random starts. Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "Pairloom.h"
#include "Pkarith.h"
#include "algorithm.h"
#include "rng_host.h"
#include "sae_engine.h"

#ifdef PAIRLOOM_FRESH_CANDIDATES
#define SEARCH_NAME "fresh_candidate"
#else
#define SEARCH_NAME "step_candidate"
#endif

namespace {

using kelvo::sae::EngineModel;

constexpr uint32_t kExpCommands[] = {PKA_CMD_MEXP | PKA_MEXP_T_KEYGEN,
                                     PKA_CMD_MEXP | PKA_MEXP_T_GENERAL};

struct KeyBuffers {
    explicit KeyBuffers(U16 nbitlen)
        : pbytes((nbitlen / 2 + 7) / 8), p(pbytes), q(pbytes), dp(pbytes), dq(pbytes), u(pbytes),
          n(2 * pbytes), d((nbitlen + 7) / 8), e(3) {}
    size_t pbytes;
    std::vector<U8> p, q, dp, dq, u, n, d, e;
};

template <bool Crt> void BM_KeyGen(benchmark::State& state) {
    const U16 nbitlen = static_cast<U16>(state.range(0));
    KeyBuffers k(nbitlen);
    EngineModel& model = EngineModel::instance();
    model.power_on_reset();
    rsa_init();
    model.reset_counts();
    // Repetitions go on with new keys; both builds walk the same seeds in the same order.
    static std::map<U16, uint64_t> next_key;
    uint64_t& key = next_key[nbitlen];
    for (auto _ : state) {
        kelvo::rng::seed((uint64_t{Crt} << 40) + (uint64_t{nbitlen} << 24) + key++);
        const U8 r = Crt ? rsa_getcrtkey(k.p.data(), k.q.data(), k.dp.data(), k.dq.data(),
                                         k.u.data(), k.e.data(), k.n.data(), 17, nbitlen)
                         : rsa_getkey(k.e.data(), k.d.data(), k.n.data(), 17, nbitlen);
        if (r != RSASuccess) {
            state.SkipWithError("key generation failed");
            break;
        }
        benchmark::DoNotOptimize(k.n.data());
    }
    const auto& counts = model.counts();
    uint64_t exps = 0;
    for (uint32_t c : kExpCommands) {
        exps += counts.of(c);
    }
    const uint64_t divs = counts.of(SAE_CMD_DIV);
    const uint64_t total = counts.pka_total();
    const auto per_key = benchmark::Counter::kAvgIterations;
    state.counters["exps"] = benchmark::Counter(static_cast<double>(exps), per_key);
    state.counters["divs"] = benchmark::Counter(static_cast<double>(divs), per_key);
    state.counters["others"] =
        benchmark::Counter(static_cast<double>(total - exps - divs), per_key);
    state.counters["clears"] = benchmark::Counter(static_cast<double>(counts.clears), per_key);
    state.SetLabel(SEARCH_NAME);
    rsa_close();
}

void KeySizes(benchmark::internal::Benchmark* b) {
    b->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(8);
}

BENCHMARK_TEMPLATE(BM_KeyGen, true)->Name("crt_key/" SEARCH_NAME)->Apply(KeySizes);
BENCHMARK_TEMPLATE(BM_KeyGen, false)->Name("plain_key/" SEARCH_NAME)->Apply(KeySizes);

} // namespace

BENCHMARK_MAIN();
