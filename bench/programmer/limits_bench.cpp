// Each way of using a board, measured on the paced kelvo-chipsim over a pseudo-terminal through
// the QSerialPort backend, against the limit the line and the chip set for it: 256 KiB at
// 1 500 000 baud. The limit comes from the chip's timing model (chipsim/ChipTiming.h), the same
// one that paces the simulated chip in this run: the time of the fewest exchanges that could do
// the job if the host knew the answers beforehand, each its request's line time, the chip's work
// and its answer's line time, strictly one after the other.
//
// Each case takes its median of 7 rounds; before each round the chip starts afresh from its flash
// file (not timed), and the loader connects and switches to the line rate (not timed: the same
// for every case). The trace is off.
//
//   measured_ms: the median round, from the first request of the work to its last answer
//   limit_ms:    the limit, from the timing model
//   ratio:       measured / limit
//
// Run: build/default/bench/programmer/limits_bench --benchmark_counters_tabular=true

#include "bootloader_protocol.h"
#include "exchange_limit.h"
#include "kelvo_loader.h"
#include "plan/memory_reader.h"
#include "plan/plan_runner.h"
#include "pty_chipsim.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using namespace bootloader;
using namespace pty_bench;

constexpr int IMAGE_SIZE = FLASH_SIZE_LARGE; // 256 KiB, the whole flash
constexpr int PAGE = 2048;                   // kelvo-chipsim's erase unit, and the page assumed
constexpr int ROUNDS = 7;
constexpr int CHANGED_PAGE = 100;

ExchangeLimit Limit() {
    return ExchangeLimit(LINE_BAUD);
}

const QByteArray& image() {
    static const QByteArray i = random_bytes(IMAGE_SIZE, 1);
    return i;
}
const QByteArray& other_firmware() {
    static const QByteArray i = random_bytes(IMAGE_SIZE, 2);
    return i;
}
QByteArray erased() {
    return QByteArray(IMAGE_SIZE, '\xFF');
}
QByteArray one_page_changed() {
    QByteArray next = image();
    const int at = CHANGED_PAGE * PAGE + 17;
    next[at] = static_cast<char>(~next[at]);
    return next;
}
// Code in the first 64 KiB, the rest blank, as a production image often is.
QByteArray quarter_full() {
    QByteArray i = image();
    i.replace(IMAGE_SIZE / 4, IMAGE_SIZE * 3 / 4, QByteArray(IMAGE_SIZE * 3 / 4, '\xFF'));
    return i;
}

// The work of one round on a connected loader; false when its result is wrong.
using Work = std::function<bool(KelvoLoader&)>;

void run_case(benchmark::State& state, const QByteArray& before, const Work& work, double limit) {
    std::vector<double> rounds;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            Chipsim chip(state, {}, before);
            if (chip.path().isEmpty())
                return;
            const auto loader = connect_at_line_rate(chip.path());
            const auto start = std::chrono::steady_clock::now();
            const bool right = work(*loader);
            rounds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (!right) {
                state.SkipWithError("the chip does not hold what it should");
                return;
            }
            loader->set_baudrate(DEFAULT_BAUD); // as a reset would bring it, before it ends
        }
    }
    std::sort(rounds.begin(), rounds.end());
    const double median = rounds[rounds.size() / 2];
    state.counters["measured_ms"] = median;
    state.counters["limit_ms"] = limit;
    state.counters["ratio"] = median / limit;
}

// A write as kelvo-flash makes it by default (changed pages only), then the flash read back
// through CRC checks of its own.
Work write(const QByteArray& next) {
    return [next](KelvoLoader& loader) {
        PlanObserver quiet;
        std::atomic<bool> keep_going{true};
        const FlashPlan plan{{QStringLiteral("image"), FLASH_BASE, next}};
        run_plan(loader, plan, quiet, keep_going, PlanMode::write, WriteSettings{});
        return true;
    };
}

Work read_back(const QByteArray& expected) {
    return [expected](KelvoLoader& loader) {
        QByteArray read;
        const std::atomic<bool> keep_going{true};
        read_memory(loader, FLASH_BASE, IMAGE_SIZE, read, keep_going);
        return read == expected;
    };
}

const int UNITS = IMAGE_SIZE / PAGE;
const int CHUNKS = IMAGE_SIZE / FLASH_CHUNK_SIZE;

void BM_FullWriteOverOtherFirmware(benchmark::State& state) {
    run_case(state, other_firmware(), write(image()),
             Limit().crc_check(IMAGE_SIZE).erase(UNITS).chunks(CHUNKS).crc_check(IMAGE_SIZE).ms());
}

void BM_SameImageAgain(benchmark::State& state) {
    run_case(state, image(), write(image()), Limit().crc_check(IMAGE_SIZE).ms());
}

void BM_OnePageChanged(benchmark::State& state) {
    run_case(state, image(), write(one_page_changed()),
             Limit()
                 .crc_check(IMAGE_SIZE)
                 .erase(1)
                 .chunks(PAGE / FLASH_CHUNK_SIZE)
                 .crc_check(IMAGE_SIZE)
                 .ms());
}

void BM_QuarterFullImageOnErasedChip(benchmark::State& state) {
    run_case(state, erased(), write(quarter_full()),
             Limit().crc_check(IMAGE_SIZE).chunks(CHUNKS / 4).crc_check(IMAGE_SIZE).ms());
}

void BM_ReadBack(benchmark::State& state) {
    run_case(state, other_firmware(), read_back(other_firmware()),
             Limit().word_reads(IMAGE_SIZE / 4).ms());
}

// Only the data is read word by word; the limit counts those words alone.
void BM_ReadBackQuarterFull(benchmark::State& state) {
    run_case(state, quarter_full(), read_back(quarter_full()),
             Limit().word_reads(IMAGE_SIZE / 4 / 4).ms());
}

void BM_EraseAll(benchmark::State& state) {
    run_case(
        state, other_firmware(),
        [](KelvoLoader& loader) {
            loader.erase(FLASH_BASE, IMAGE_SIZE);
            return true;
        },
        Limit().erase(UNITS).ms());
}

} // namespace

BENCHMARK(BM_FullWriteOverOtherFirmware)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SameImageAgain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OnePageChanged)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QuarterFullImageOnErasedChip)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadBackQuarterFull)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EraseAll)->Unit(benchmark::kMillisecond)->Iterations(1);
