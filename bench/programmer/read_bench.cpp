// Reading flash back on a real serial path: read_memory and the QSerialPort backend on a
// pseudo-terminal served by kelvo-chipsim. The bootloader has no block read, so every 32-bit word
// is one CMD_RDREG exchange; the figures are set against the line time of those exchanges at
// 1 500 000 baud, 10 bits a byte.
//
// BM_PtyReadWords (kelvo-chipsim --no-pacing: the chip answers at once), 16 KiB a round:
//   words_per_second:   words read back per second of wall time
//   host_us_per_word:   wall time of one exchange: frame, CRC, the backend's write and read, the
//                       kernel's tty layer both ways, and the simulated chip's work in its process
//   line_us_per_word:   the line time of its 13 + 13 bytes
//   host_share_of_line: the first over the second; what the host adds on top of the wire
// BM_PtyPacedRead (kelvo-chipsim paced: line time at the rate in force), the whole 256 KiB:
//   read_seconds:       the time a user waits for `kelvo-flash read` of the whole flash, after
//                       connecting and the rate switch
//   read_over_line:     that time over the line time of all its exchanges
// Both rounds check the bytes read against the flash file the chip was started with.

#include "bootloader_protocol.h"
#include "kelvo_loader.h"
#include "plan/memory_reader.h"
#include "pty_chipsim.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace bootloader;
using namespace pty_bench;

constexpr int FLASH_SIZE = FLASH_SIZE_LARGE;
constexpr int WORD = 4;
// CMD_RDREG: a 4-byte address out, a 4-byte value back.
constexpr int READ_EXCHANGE_BYTES = 4 + REGISTER_PAYLOAD + 2 * FRAME_OVERHEAD; // 26

QByteArray random_flash() {
    return random_bytes(FLASH_SIZE, 19);
}

// Reads `size` bytes from the start of flash; the seconds it took, or -1 after SkipWithError when
// the bytes differ from the flash file's.
double timed_read(benchmark::State& state, KelvoLoader& loader, const QByteArray& flash, int size) {
    const std::atomic<bool> keep_going{true};
    QByteArray read;
    const auto start = std::chrono::steady_clock::now();
    read_memory(loader, FLASH_BASE, static_cast<quint32>(size), read, keep_going);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (read != flash.left(size)) {
        state.SkipWithError("the bytes read back differ from the chip's flash file");
        return -1;
    }
    return seconds;
}

void BM_PtyReadWords(benchmark::State& state) {
    constexpr int ROUND = 16 * 1024;
    const QByteArray flash = random_flash();
    Chipsim chip(state, {QStringLiteral("--no-pacing")}, flash);
    if (chip.path().isEmpty())
        return;
    const auto loader = connect_at_line_rate(chip.path());
    double seconds = 0;
    for (auto _ : state) {
        const double round = timed_read(state, *loader, flash, ROUND);
        if (round < 0)
            return;
        seconds += round;
    }
    const double words = static_cast<double>(state.iterations()) * ROUND / WORD;
    const double host_us = seconds * 1e6 / words;
    state.counters["words_per_second"] = words / seconds;
    state.counters["host_us_per_word"] = host_us;
    state.counters["line_us_per_word"] = line_us(READ_EXCHANGE_BYTES);
    state.counters["host_share_of_line"] = host_us / line_us(READ_EXCHANGE_BYTES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ROUND);
}

void BM_PtyPacedRead(benchmark::State& state) {
    const QByteArray flash = random_flash();
    Chipsim chip(state, {}, flash);
    if (chip.path().isEmpty())
        return;
    const auto loader = connect_at_line_rate(chip.path());
    double seconds = 0;
    for (auto _ : state) {
        const double round = timed_read(state, *loader, flash, FLASH_SIZE);
        if (round < 0)
            return;
        seconds += round;
    }
    const double read_seconds = seconds / static_cast<double>(state.iterations());
    state.counters["read_seconds"] = read_seconds;
    state.counters["words_per_second"] = FLASH_SIZE / WORD / read_seconds;
    state.counters["read_over_line"] =
        read_seconds * 1e6 / (FLASH_SIZE / WORD * line_us(READ_EXCHANGE_BYTES));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FLASH_SIZE);
}

} // namespace

BENCHMARK(BM_PtyReadWords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PtyPacedRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
