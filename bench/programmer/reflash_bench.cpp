// Writing a 256 KiB image to the paced simulated chip at 1 500 000 baud: the whole erase and write
// against writing only what the chip does not already hold. The chip sleeps the time its line and
// flash take (ChipTiming: 10 bits a byte, programming per chunk, erasing per 2 KiB unit, CRC checks
// at about 8 MB/s), so the figures are what a board on that line would show; connecting and the
// rate switch are left out, as they are the same for every way of writing.
//
//   seconds:        one write, wall clock
//   limit_seconds:  the limit the line and the chip's timing model set for the same work
//                   (exchange_limit.h: the fewest exchanges that could do it, knowing the answers)
//   ratio:          seconds / limit_seconds
//   speedup:        the whole write's seconds (BM_WholeWrite, measured in the same run) over these
//   bytes_written:  image bytes sent in CMD_FLASH requests
// The chip here is the in-process one the demo port uses, sleeping to the microsecond.
//
// Run: build/default/bench/programmer/reflash_bench --benchmark_counters_tabular=true

#include "chipsim/SimulatedChip.h"
#include "exchange_limit.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"
#include "random_bytes.h"
#include "trace/TraceWriter.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace bootloader;

constexpr int IMAGE_SIZE = 256 * 1024;
constexpr int PAGE = 2048;
constexpr int LINE_BAUD = 1500000;

QByteArray random_image(unsigned seed) {
    return random_bytes(IMAGE_SIZE, seed);
}

// Counts what a write sends.
class Tally : public PlanObserver {
public:
    void tally_changed(int, const WriteTally& t) override { written = t.written; }
    qint64 written = 0;
};

// One write of `image` at the flash base on a paced chip that holds `before`.
double seconds_to_write(const QByteArray& before, const QByteArray& image,
                        const WriteSettings& settings, qint64* written) {
    SimulatedChipConfig config;
    config.real_time = true;
    config.keep_wire_log = false;
    auto chip = SimulatedChip::create(config);
    chip->set_flash(before);
    KelvoLoader loader(chip->open(DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
    loader.set_baudrate(LINE_BAUD);
    Tally tally;
    std::atomic<bool> keep_going{true};
    const FlashPlan plan{{QStringLiteral("image"), FLASH_BASE, image}};
    const auto start = std::chrono::steady_clock::now();
    run_plan(loader, plan, tally, keep_going, PlanMode::write, settings);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (chip->flash() != image)
        throw std::runtime_error("the flash does not hold the image");
    *written = tally.written;
    return seconds;
}

double whole_write_seconds = 0; // set by BM_WholeWrite, the reference for the others

void run_case(benchmark::State& state, const QByteArray& before, const QByteArray& image,
              const WriteSettings& settings, double limit_ms) {
    trace::set_destination(trace::Destination::off);
    double seconds = 0;
    qint64 written = 0;
    for (auto _ : state) {
        const double s = seconds_to_write(before, image, settings, &written);
        state.SetIterationTime(s);
        seconds += s;
    }
    seconds /= static_cast<double>(state.iterations());
    state.counters["seconds"] = seconds;
    state.counters["bytes_written"] = static_cast<double>(written);
    state.counters["limit_seconds"] = limit_ms / 1000;
    state.counters["ratio"] = seconds * 1000 / limit_ms;
    if (settings.full)
        whole_write_seconds = seconds;
    if (whole_write_seconds > 0)
        state.counters["speedup"] = whole_write_seconds / seconds;
}

const QByteArray& image() {
    static const QByteArray i = random_image(1);
    return i;
}
const QByteArray& other_firmware() {
    static const QByteArray i = random_image(2);
    return i;
}
const QByteArray erased() {
    return QByteArray(IMAGE_SIZE, '\xFF');
}

constexpr int UNITS = IMAGE_SIZE / PAGE;
constexpr int CHUNKS = IMAGE_SIZE / FLASH_CHUNK_SIZE;

ExchangeLimit limit() {
    return ExchangeLimit(LINE_BAUD);
}

// A chip that holds other firmware, written whole: what every write cost before.
void BM_WholeWrite(benchmark::State& state) {
    run_case(state, other_firmware(), image(), {true, PAGE},
             limit().erase(UNITS).chunks(CHUNKS).crc_check(IMAGE_SIZE).ms());
}

void BM_SameImageAgain(benchmark::State& state) {
    run_case(state, image(), image(), {}, limit().crc_check(IMAGE_SIZE).ms());
}

void BM_OnePageChanged(benchmark::State& state) {
    QByteArray next = image();
    next[100 * PAGE + 17] = static_cast<char>(~next[100 * PAGE + 17]);
    run_case(state, image(), next, {},
             limit().crc_check(IMAGE_SIZE).erase(1).chunks(4).crc_check(IMAGE_SIZE).ms());
}

// Code in the first 64 KiB, the rest blank, as a production image often is.
QByteArray mostly_blank() {
    QByteArray i = image();
    i.replace(IMAGE_SIZE / 4, IMAGE_SIZE * 3 / 4, QByteArray(IMAGE_SIZE * 3 / 4, '\xFF'));
    return i;
}

void BM_QuarterFullImageOnErasedChip(benchmark::State& state) {
    run_case(state, erased(), mostly_blank(), {},
             limit().crc_check(IMAGE_SIZE).chunks(CHUNKS / 4).crc_check(IMAGE_SIZE).ms());
}

void BM_QuarterFullImageOverOtherFirmware(benchmark::State& state) {
    run_case(
        state, other_firmware(), mostly_blank(), {},
        limit().crc_check(IMAGE_SIZE).erase(UNITS).chunks(CHUNKS / 4).crc_check(IMAGE_SIZE).ms());
}

} // namespace

BENCHMARK(BM_WholeWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_SameImageAgain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_OnePageChanged)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_QuarterFullImageOnErasedChip)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_QuarterFullImageOverOtherFirmware)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

BENCHMARK_MAIN();
