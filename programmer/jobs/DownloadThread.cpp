#include "jobs/DownloadThread.h"

#include "jobs/FileError.h"
#include "jobs/calc_crc32.h"
#include "kelvo_loader.h"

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
    loader.connect();
    loader.set_baudrate(baudrate);

    qint64 total = 0;
    for (const FlashImage& image : download_flies)
        total += file_size(image.path);

    qint64 sent = 0;
    for (const FlashImage& image : download_flies) {
        const qint64 size = file_size(image.path);
        const uint32_t checksum = calc_crc32(image.path);
        loader.erase(image.address, static_cast<uint32_t>(size));

        QFile file(image.path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(image.path + QStringLiteral(": ") + file.errorString());
        uint32_t address = image.address;
        for (;;) {
            const QByteArray chunk = file.read(bootloader::FLASH_CHUNK_SIZE);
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
            sent += chunk.size();
            emit download_progress_signal(progress_percent(sent, total));
        }
        loader.verify(image.address, static_cast<uint32_t>(size), checksum);
    }
    loader.ser().close();
    emit download_progress_signal(100);
}
