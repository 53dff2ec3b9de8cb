// Host cost of the download path, with the simulated chip answering at once (no line delay).
// Each figure is set against the line time the same bytes would take at 1 500 000 baud with 10
// bits a byte: a 512-byte CMD_FLASH exchange moves a 529-byte request and a 9-byte response.
//
//   host_us_per_exchange: host time per 512-byte exchange (frame building, CRC, the trace's
//                         decision, transport, response checks; and the chip model's own work)
// The trace is off, as in every benchmark: its lines would go to this program's own output and
// into its figures.
//   line_us_per_exchange: the line time of those bytes
//   host_to_line_ratio:   the first over the second; far below 1 means the host never limits
//                         the transfer.

#include "chipsim/SimulatedChip.h"
#include "jobs/DownloadThread.h"
#include "kelvo_loader.h"
#include "random_bytes.h"
#include "trace/TraceWriter.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <zlib.h>

namespace {

constexpr int IMAGE_SIZE = 256 * 1024;
constexpr int CHUNK = bootloader::FLASH_CHUNK_SIZE;
constexpr int EXCHANGES = IMAGE_SIZE / CHUNK;
constexpr double LINE_BAUD = 1500000.0;
constexpr double BITS_PER_BYTE = 10.0;
constexpr double BYTES_PER_EXCHANGE = CHUNK + 8 + 2 * bootloader::FRAME_OVERHEAD; // 538
const double line_us_per_exchange = BYTES_PER_EXCHANGE * BITS_PER_BYTE / LINE_BAUD * 1e6;

QByteArray random_image() {
    return random_bytes(IMAGE_SIZE, 42);
}

void report(benchmark::State& state, double seconds) {
    const double host_us = seconds * 1e6 / (static_cast<double>(state.iterations()) * EXCHANGES);
    state.counters["host_us_per_exchange"] = host_us;
    state.counters["line_us_per_exchange"] = line_us_per_exchange;
    state.counters["host_to_line_ratio"] = host_us / line_us_per_exchange;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * IMAGE_SIZE);
}

// The loader alone: connect, rate switch, erase, 512 flash exchanges, verify.
void BM_LoaderDownload256KiB(benchmark::State& state) {
    const QByteArray image = random_image();
    const auto checksum = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(image.constData()), IMAGE_SIZE));
    auto chip = SimulatedChip::create();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        KelvoLoader loader(chip->open(bootloader::DEFAULT_BAUD, std::chrono::milliseconds(5000)));
        loader.connect();
        loader.set_baudrate(1500000);
        loader.erase(bootloader::FLASH_BASE, IMAGE_SIZE);
        for (int offset = 0; offset < IMAGE_SIZE; offset += CHUNK)
            loader.flash(bootloader::FLASH_BASE + offset, image.mid(offset, CHUNK));
        loader.verify(bootloader::FLASH_BASE, IMAGE_SIZE, checksum);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report(state, seconds);
}

// The whole job on its own thread, from an image file: file size, CRC of the file, chunked reads,
// progress signals.
void BM_DownloadJob256KiB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(random_image());
    }
    auto chip = SimulatedChip::create();
    VirtualPortRegistration registration(QStringLiteral("SIM-BENCH"), chip->opener());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DownloadThread job({{bootloader::FLASH_BASE, path}}, QStringLiteral("SIM-BENCH"), 1500000);
        int last = 0;
        QObject::connect(
            &job, &DownloadThread::download_progress_signal, &job, [&last](int p) { last = p; },
            Qt::DirectConnection);
        job.start();
        job.wait();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (last != 100)
            state.SkipWithError("download did not finish");
    }
    report(state, seconds);
}

} // namespace

BENCHMARK(BM_LoaderDownload256KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadJob256KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    trace::set_destination(trace::Destination::off);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
