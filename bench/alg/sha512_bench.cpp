// SHA-512 of 1 MiB through the library and the engine model, against OpenSSL's SHA-512 in the
// same run. The LibraryVsOpenSSL benchmark times both on the same message in every iteration and
// reports their ratio (library time / OpenSSL time) and the engine blocks per message.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "Hashwell.h"
#include "sae_engine.h"

namespace {

constexpr std::size_t kMessageSize = 1u << 20;

// Built once, on the first call, and shared by reference afterwards. The fixed seed gives every
// benchmark and every run the same bytes, and callers fetch it before their loop so that filling
// it is not timed.
const std::vector<uint8_t>& message() {
    static const std::vector<uint8_t> msg = [] {
        std::vector<uint8_t> m(kMessageSize);
        std::mt19937 rng(7);
        for (auto& b : m) {
            b = static_cast<uint8_t>(rng());
        }
        return m;
    }();
    return msg;
}

void BM_Sha512Library(benchmark::State& state) {
    const auto& msg = message();
    uint8_t digest[64];
    for (auto _ : state) {
        // The length goes in as a U32, which 1048576 fits. DoNotOptimize keeps the returned status
        // alive and ClobberMemory makes the digest writes count as observed, so the call cannot be
        // dropped as dead work.
        benchmark::DoNotOptimize(sha512_hash(msg.data(), static_cast<U32>(msg.size()), digest));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_Sha512OpenSSL(benchmark::State& state) {
    const auto& msg = message();
    uint8_t digest[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(SHA512(msg.data(), msg.size(), digest));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_Sha512LibraryVsOpenSSL(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto& msg = message();
    auto& model = kelvo::sae::EngineModel::instance();
    model.power_on_reset();
    uint8_t digest[64];
    uint8_t expected[64];
    double library_s = 0, openssl_s = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        sha512_hash(msg.data(), static_cast<U32>(msg.size()), digest);
        // One reading ends the library's interval and starts OpenSSL's, so the two run back to
        // back under much the same machine load.
        auto t1 = Clock::now();
        SHA512(msg.data(), msg.size(), expected);
        auto t2 = Clock::now();
        benchmark::ClobberMemory();
        double lib = std::chrono::duration<double>(t1 - t0).count();
        library_s += lib;
        openssl_s += std::chrono::duration<double>(t2 - t1).count();
        // Only the library's share becomes the iteration's time; OpenSSL's reaches the report
        // through the ratio alone.
        state.SetIterationTime(lib);
        // Compared after t2, so the check costs neither side any time.
        if (std::equal(digest, digest + 64, expected) == false) {
            state.SkipWithError("library digest differs from OpenSSL's");
            break;
        }
    }
    // A ratio of summed times, not a mean of per-iteration ratios: 6 ms against 2 ms in total
    // gives 3. The guard avoids dividing by zero when nothing was timed.
    state.counters["ratio_vs_openssl"] = openssl_s > 0 ? library_s / openssl_s : 0;
    // By SHA-512's padding rule, 1 MiB makes 8192 full 128-byte blocks plus one of padding.
    state.counters["engine_blocks_per_msg"] = benchmark::Counter(
        static_cast<double>(model.counts().hash_blocks), benchmark::Counter::kAvgIterations);
    // Counts the message once per iteration although it is hashed twice, matching the library-only
    // manual time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

BENCHMARK(BM_Sha512Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512OpenSSL)->Unit(benchmark::kMillisecond);
// UseManualTime makes the report use SetIterationTime's value; otherwise the time would include
// both hashes and the comparison.
BENCHMARK(BM_Sha512LibraryVsOpenSSL)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
