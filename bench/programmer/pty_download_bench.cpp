// The download path end to end on a real serial path: the client and the QSerialPort backend on
// a pseudo-terminal served by kelvo-chipsim, a 256 KiB image in 512-byte CMD_FLASH exchanges.
// Figures are set against the line time of the same bytes at 1 500 000 baud, 10 bits a byte.
//
// BM_PtyFlashExchanges (kelvo-chipsim --no-pacing: the chip answers at once):
//   host_us_per_exchange: wall time of one 512-byte exchange: frame, CRC, trace decision, the
//                         backend's write and read, the kernel's tty layer both ways, and the
//                         simulated chip's own work in its process
//   line_us_per_exchange: the line time of its 529 + 9 bytes
//   host_share_of_line:   the first over the second (goal: at most 0.02)
// BM_PtyPacedWrite (kelvo-chipsim paced: line time at the rate in force plus the chip's
// programming and erase time):
//   write_over_line:      the whole write (rate switch, erase, 512 exchanges, verify) over the
//                         line time of all its bytes; how close stop-and-wait runs to the wire's
//                         own limit
//   chip_us_per_write:    the chip's own programming and erase time in that write, for reference

#include "bootloader_protocol.h"
#include "chipsim/ChipTiming.h"
#include "kelvo_loader.h"
#include "pty_chipsim.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <zlib.h>

namespace {

using namespace bootloader;
using namespace pty_bench;

constexpr int IMAGE_SIZE = 256 * 1024;
constexpr int CHUNK = FLASH_CHUNK_SIZE;
constexpr int EXCHANGES = IMAGE_SIZE / CHUNK;
constexpr int FLASH_EXCHANGE_BYTES = CHUNK + 8 + 2 * FRAME_OVERHEAD; // 538
// The rest of a write: CMD_BAUDRATE (4-byte payload), CMD_ERASE (8), CMD_VERIFY (12), each with
// an empty answer.
constexpr int OTHER_WRITE_BYTES = (4 + 8 + 12) + 6 * FRAME_OVERHEAD;

QByteArray random_image() {
    return random_bytes(IMAGE_SIZE, 42);
}

void BM_PtyFlashExchanges(benchmark::State& state) {
    const QByteArray image = random_image();
    Chipsim chip(state, {QStringLiteral("--no-pacing")});
    if (chip.path().isEmpty())
        return;
    const auto loader = connect_at_line_rate(chip.path());
    loader->erase(FLASH_BASE, IMAGE_SIZE);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int offset = 0; offset < IMAGE_SIZE; offset += CHUNK)
            loader->flash(FLASH_BASE + offset, image.mid(offset, CHUNK));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double host_us = seconds * 1e6 / (static_cast<double>(state.iterations()) * EXCHANGES);
    state.counters["host_us_per_exchange"] = host_us;
    state.counters["line_us_per_exchange"] = line_us(FLASH_EXCHANGE_BYTES);
    state.counters["host_share_of_line"] = host_us / line_us(FLASH_EXCHANGE_BYTES);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * IMAGE_SIZE);
}

void BM_PtyPacedWrite(benchmark::State& state) {
    const QByteArray image = random_image();
    const auto checksum = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(image.constData()), IMAGE_SIZE));
    Chipsim chip(state, {});
    if (chip.path().isEmpty())
        return;
    double seconds = 0;
    for (auto _ : state) {
        auto loader = std::make_unique<KelvoLoader>(std::make_unique<QtSerialPort>(
            chip.path(), DEFAULT_BAUD, std::chrono::milliseconds(READ_TIMEOUT_MS)));
        loader->sync();
        const auto start = std::chrono::steady_clock::now();
        loader->set_baudrate(LINE_BAUD);
        loader->erase(FLASH_BASE, IMAGE_SIZE);
        for (int offset = 0; offset < IMAGE_SIZE; offset += CHUNK)
            loader->flash(FLASH_BASE + offset, image.mid(offset, CHUNK));
        loader->verify(FLASH_BASE, IMAGE_SIZE, checksum);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Back to the first rate for the next round's sync, as a reset would bring it.
        loader->set_baudrate(DEFAULT_BAUD);
    }
    const ChipTiming timing;
    constexpr int ERASE_UNIT = 2048; // kelvo-chipsim's default
    const double chip_us = static_cast<double>(EXCHANGES * timing.program_per_chunk.count() +
                                               timing.erase(IMAGE_SIZE / ERASE_UNIT).count() +
                                               timing.verify(IMAGE_SIZE).count());
    const double write_us = seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["write_over_line"] =
        write_us / line_us(EXCHANGES * FLASH_EXCHANGE_BYTES + OTHER_WRITE_BYTES);
    state.counters["chip_us_per_write"] = chip_us;
    state.counters["write_over_line_and_chip"] =
        write_us / (line_us(EXCHANGES * FLASH_EXCHANGE_BYTES + OTHER_WRITE_BYTES) + chip_us);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * IMAGE_SIZE);
}

} // namespace

BENCHMARK(BM_PtyFlashExchanges)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PtyPacedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
