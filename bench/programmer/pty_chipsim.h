#pragma once
// What the benchmarks over a real serial path share: a kelvo-chipsim process serving a
// pseudo-terminal for the length of one benchmark, a loader connected to it at the line rate the
// figures are set against, and that line's time for a number of bytes.

#include "bootloader_protocol.h"
#include "kelvo_loader.h"
#include "random_bytes.h"
#include "serial/QtSerialPort.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace pty_bench {

constexpr int LINE_BAUD = 1500000;
constexpr double BITS_PER_BYTE = 10.0;

// Microseconds the line takes for `bytes` at LINE_BAUD.
inline double line_us(double bytes) {
    return bytes * BITS_PER_BYTE / LINE_BAUD * 1e6;
}

// `size` bytes that neither compress nor look like erased flash, the same for a given seed.
using ::random_bytes;

// kelvo-chipsim for the length of one benchmark, over a flash file holding `flash` when that is
// not empty; its device path, or empty after SkipWithError.
class Chipsim {
public:
    Chipsim(benchmark::State& state, const QStringList& options, const QByteArray& flash = {}) {
        QStringList arguments{QStringLiteral("--exit-with-parent")};
        if (!flash.isEmpty()) {
            const QString file = dir_.filePath(QStringLiteral("flash.bin"));
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(flash) != flash.size()) {
                state.SkipWithError("cannot write the flash file");
                return;
            }
            arguments << QStringLiteral("--flash") << file;
        }
        process_.start(QStringLiteral(KELVO_CHIPSIM_PATH), arguments + options);
        for (int i = 0; i < 50 && !process_.canReadLine(); ++i)
            process_.waitForReadyRead(100);
        if (process_.canReadLine())
            path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
        else
            state.SkipWithError("kelvo-chipsim printed no device path within 5 s");
    }
    ~Chipsim() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    Chipsim(const Chipsim&) = delete;
    Chipsim& operator=(const Chipsim&) = delete;
    const QString& path() const { return path_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString path_;
};

// No reset: a pseudo-terminal has no modem lines, and the chip waits in its bootloader.
inline std::unique_ptr<KelvoLoader> connect_at_line_rate(const QString& path) {
    auto loader = std::make_unique<KelvoLoader>(std::make_unique<QtSerialPort>(
        path, bootloader::DEFAULT_BAUD, std::chrono::milliseconds(bootloader::READ_TIMEOUT_MS)));
    loader->sync();
    loader->set_baudrate(LINE_BAUD);
    return loader;
}

} // namespace pty_bench
