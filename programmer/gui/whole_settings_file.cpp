#include "whole_settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode a file the program creates gets: 0666 less the umask, as QSettings' own file had.
// The umask is read, not set and restored, which would race with other threads creating files.
mode_t new_file_mode() {
    QFile status(QStringLiteral("/proc/self/status"));
    mode_t mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = static_cast<mode_t>(value);
            }
        }
    }
    return 0666 & ~mask;
}

bool sync_file(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

bool change_settings_file(const QString& path, const std::function<void(QSettings&)>& change) {
    const QFileInfo info(path);
    QTemporaryFile temporary(
        info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(info.fileName())));
    if (!temporary.open())
        return false;
    if (info.exists()) {
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return false;
        const QByteArray kept = old.readAll();
        if (old.error() != QFileDevice::NoError || temporary.write(kept) != kept.size())
            return false;
    }
    if (!temporary.flush())
        return false;
    {
        QSettings settings(temporary.fileName(), QSettings::IniFormat);
        change(settings);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    // QSettings replaced the temporary file by a file of its own; that one is what goes in.
    const QString written = temporary.fileName();
    temporary.setAutoRemove(false);
    temporary.close();
    struct stat st {};
    const mode_t mode = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777)
                                                                              : new_file_mode();
    const QByteArray from = QFile::encodeName(written);
    if (::chmod(from.constData(), mode) != 0 || !sync_file(written) ||
        std::rename(from.constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(written);
        return false;
    }
    return true;
}
