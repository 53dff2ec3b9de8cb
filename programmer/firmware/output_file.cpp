#include "firmware/output_file.h"

#include "file_error.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw FileError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Every byte of `content` to `fd`, or the errno of the write that failed.
int write_all(int fd, const QByteArray& content) {
    qint64 done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + done, static_cast<size_t>(content.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

// A device, a FIFO or a terminal: opened as it is, without creating or truncating anything.
void write_in_place(const QString& path, const QByteArray& content) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail(path, errno);
    int error = write_all(fd, content);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        fail(path, error);
}

// A temporary file beside `target`, created with the usual mode (0666 less the umask).
int create_beside(const QString& target, QString& temporary) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = info.dir().filePath(
            QStringLiteral(".%1.%2.part")
                .arg(info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd =
            ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void sync_folder(const QString& file) {
    const int fd = ::open(native(QFileInfo(file).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // the rename's own durability; the file itself is whole either way
        ::close(fd);
    }
}

void replace_whole(const QString& path, const QString& target, const QByteArray& content,
                   const struct stat* existing) {
    QString temporary;
    const int fd = create_beside(target, temporary);
    if (fd < 0)
        fail(path, errno);
    int error = 0;
    if (existing) // the replacement keeps what the file was: its mode, and its owner if allowed
        if (::fchmod(fd, existing->st_mode & 07777) != 0 ||
            (::fchown(fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM))
            error = errno;
    if (error == 0)
        error = write_all(fd, content);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(native(temporary).constData(), native(target).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(native(temporary).constData());
        fail(path, error);
    }
    sync_folder(target);
}

} // namespace

void check_output_target(const QString& path) {
    if (path == standard_output_name())
        return;
    const QFileInfo info(path);
    if (info.isDir())
        throw FileError(path + QStringLiteral(": is a folder"));
    if (info.exists())
        return;
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw FileError(path + QStringLiteral(": the folder %1 does not exist")
                                   .arg(QDir::toNativeSeparators(info.path())));
}

void write_output_file(const QString& path, const QByteArray& content) {
    if (path == standard_output_name()) {
        if (const int error = write_all(STDOUT_FILENO, content))
            throw FileError(QStringLiteral("standard output: ") +
                            QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    struct stat st {};
    if (::stat(native(path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            if (S_ISDIR(st.st_mode))
                throw FileError(path + QStringLiteral(": is a folder"));
            write_in_place(path, content);
            return;
        }
        // A file its owner made read-only stays as it is, as it would for a write in place.
        if (::access(native(path).constData(), W_OK) != 0)
            fail(path, errno);
        // Through a symbolic link to the file it names, as any program writing the name would.
        replace_whole(path, QFileInfo(path).canonicalFilePath(), content, &st);
        return;
    }
    if (errno != ENOENT)
        fail(path, errno);
    replace_whole(path, path, content, nullptr);
}
