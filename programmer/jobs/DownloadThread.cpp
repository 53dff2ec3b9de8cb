#include "jobs/DownloadThread.h"

#include "jobs/FileError.h"
#include "jobs/calc_crc32.h"
#include "kelvo_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <algorithm>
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
    KelvoLoader loader(port);
    loader.ser().watch(abandoned_);
    loader.connect();
    loader.set_baudrate(baudrate);

    // Each image is measured once, here, and its erase, its chunks and the progress all follow
    // that size: a file that grows during the download is never written beyond its erased range,
    // and the progress never passes 99 before the end (nor divides by a total of 0). A change to
    // the bytes that are written shows up as a failed verify.
    QVector<qint64> sizes;
    qint64 total = 0;
    for (const FlashImage& image : download_flies) {
        sizes.push_back(file_size(image.path));
        total += sizes.back();
    }

    qint64 sent = 0;
    for (int i = 0; i < download_flies.size(); ++i) {
        const FlashImage& image = download_flies[i];
        const qint64 size = sizes[i];
        const uint32_t checksum = calc_crc32(image.path);
        loader.erase(image.address, static_cast<uint32_t>(size));

        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(image.path + QStringLiteral(": ") + file.errorString());
        uint32_t address = image.address;
        qint64 left = size;
        for (;;) {
            const QByteArray chunk =
                file.read(std::min<qint64>(bootloader::FLASH_CHUNK_SIZE, left));
            if (file.error() != QFileDevice::NoError)
                throw FileError(image.path + QStringLiteral(": ") + file.errorString());
            if (chunk.isEmpty())
                break;
            if (!_is_running.load()) {
                file.close();
                loader.ser().close();
                emit download_progress_signal(-1);
                return;
            }
            loader.flash(address, chunk);
            address += static_cast<uint32_t>(chunk.size());
            left -= chunk.size();
            sent += chunk.size();
            emit download_progress_signal(progress_percent(sent, total));
        }
        loader.verify(image.address, static_cast<uint32_t>(size), checksum);
    }
    loader.ser().close();
    emit download_progress_signal(100);
}
