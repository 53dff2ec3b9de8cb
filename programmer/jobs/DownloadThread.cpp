#include "jobs/DownloadThread.h"

#include "jobs/FileError.h"
#include "kelvo_loader.h"
#include "plan/plan_runner.h"

#include <QFile>
#include <QFileInfo>
#include <exception>

namespace {

qint64 file_size(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw FileError(path + QStringLiteral(": No such file or directory"));
    if (!info.isFile())
        throw FileError(path + QStringLiteral(": Not a regular file"));
    return info.size();
}

// Percent of the bytes sent, kept below 100 until the last verify: values above 1 are lowered by
// one, so the last chunk gives 99.
int progress_percent(qint64 sent, qint64 total) {
    const int p = static_cast<int>(sent * 100 / total);
    return p > 1 ? p - 1 : p;
}

// An image's bytes as measured: a file that grew since is cut to its measured size, one that
// shrank can't be written as planned.
QByteArray read_measured(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    const QByteArray data = file.read(size);
    if (file.error() != QFileDevice::NoError)
        throw FileError(path + QStringLiteral(": ") + file.errorString());
    if (data.size() != size)
        throw FileError(path + QStringLiteral(": shrank while the download was starting"));
    return data;
}

// Turns the plan's progress into the job's percent signal.
class ProgressSignal : public PlanObserver {
public:
    ProgressSignal(DownloadThread& job, qint64 total) : job_(job), total_(total) {}
    void image_started(int) override { image_start_ = sent_; }
    void chunk_written(int, qint64 written) override {
        sent_ = image_start_ + written;
        emit job_.download_progress_signal(progress_percent(sent_, total_));
    }

private:
    DownloadThread& job_;
    const qint64 total_;
    qint64 image_start_ = 0;
    qint64 sent_ = 0;
};

} // namespace

DownloadThread::DownloadThread(FlashImageList files, QString com, int baud, QObject* parent)
    : QThread(parent), download_flies(std::move(files)), port(std::move(com)), baudrate(baud) {}

void DownloadThread::stop() {
    _is_running.store(false);
}

void DownloadThread::run() {
    try {
        download();
    } catch (const std::exception& e) {
        emit error_signal(QString::fromStdString(e.what()));
    } catch (...) {
        emit error_signal(QStringLiteral("Unknown error"));
    }
}

// Returns normally on success and on a stop, after closing the port. A failure leaves by an
// exception; the loader closes the port as it is destroyed, before run() emits the error.
void DownloadThread::download() {
    // An image that would run past 2^32 is known from the file system alone: refused before the
    // port is even opened. A file that can't be measured yet fails below, after connecting.
    SpanList on_disk;
    for (const FlashImage& image : download_flies) {
        const QFileInfo info(image.path);
        if (info.isFile())
            on_disk.push_back({image.path, image.address, static_cast<quint64>(info.size())});
    }
    check_bounds(on_disk);

    KelvoLoader loader(port);
    loader.ser().watch(abandoned_);
    loader.connect();
    loader.set_baudrate(baudrate);

    // Each image is measured once, here, and its erase, its chunks and the progress all follow
    // that size: a file that grows during the download is never written beyond its erased range,
    // and the progress never passes 99 before the end (nor divides by a total of 0).
    SpanList spans;
    qint64 total = 0;
    for (const FlashImage& image : download_flies) {
        const qint64 size = file_size(image.path);
        spans.push_back({image.path, image.address, static_cast<quint64>(size)});
        total += size;
    }
    // Every image must lie inside this chip's flash before anything is erased: a second image
    // past the end would otherwise fail only after the first was rewritten.
    if (!spans.isEmpty()) {
        check_bounds(spans);
        check_fits(spans, bootloader::FLASH_BASE, read_flash_size(loader));
    }

    FlashPlan plan;
    for (const ImageSpan& span : spans)
        plan.push_back(
            {span.name, span.address, read_measured(span.name, static_cast<qint64>(span.size))});

    ProgressSignal progress(*this, total);
    const PlanOutcome outcome = run_plan(loader, plan, progress, _is_running);
    loader.ser().close();
    emit download_progress_signal(outcome == PlanOutcome::completed ? 100 : -1);
}
