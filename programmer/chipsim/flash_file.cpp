/*
 * Keeps a simulated chip's flash content in a regular file and lets one holder at a time claim
 * that file. Loading measures the file by name first, so a wrong size is refused before anything
 * is opened or created, then opens it and checks the size again on the bytes read. Loading takes
 * no lock itself: a caller that needs the content to stay put must hold a FlashFileLock around it.
 * Failures surface as SerialError with the path in the text.
 */
#include "chipsim/flash_file.h"

#include "bootloader_protocol.h"
#include "serial/SerialPort.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw SerialError(path + QStringLiteral(": ") + why);
}

[[noreturn]] void fail_errno(const QString& path, int error) {
    fail(path, QString::fromLocal8Bit(std::strerror(error)));
}

QString kind_of(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

void require_regular(const QString& path, mode_t mode) {
    if (!S_ISREG(mode))
        fail(path, QStringLiteral("%1, not a file the simulated chip can keep its flash in")
                       .arg(kind_of(mode)));
}

QString hex(qint64 value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// Opened without waiting on anything (a FIFO would block an open for reading), then checked to be
// a regular file by what was opened, not by the name.
int open_regular(const QString& path, int flags) {
    // O_CLOEXEC matters for the lock too: a child program that inherited the descriptor would keep
    // the flock held after this process closed its own.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        fail_errno(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        require_regular(path, st.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

QString busy_chip_text(const QString& path) {
    return QStringLiteral("the simulated chip is busy: %1 is held by another program").arg(path);
}

// No value means that nothing exists at the path; an existing empty file gives 0. Other stat
// errors, such as a folder that may not be searched, throw.
std::optional<qint64> flash_file_size(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail_errno(path, errno);
    }
    require_regular(path, st.st_mode);
    return st.st_size;
}

QByteArray load_flash_file(const QString& path, uint32_t size, char erased) {
    // Missing and empty files both pass, to be filled below. A 0x20000 file for a 0x40000 chip
    // gets the first message, a 1000-byte file the second, with "1000 bytes (0x3E8)".
    if (const std::optional<qint64> found = flash_file_size(path);
        found && *found != 0 && *found != static_cast<qint64>(size)) {
        const bool a_flash_size =
            *found == bootloader::FLASH_SIZE_SMALL || *found == bootloader::FLASH_SIZE_LARGE;
        fail(path, a_flash_size
                       ? QStringLiteral("%1 bytes, but this simulated chip's flash holds %2")
                             .arg(hex(*found), hex(size))
                       : QStringLiteral("%1 bytes (%2), but a flash file holds 0x20000 or 0x40000")
                             .arg(*found)
                             .arg(hex(*found)));
    }
    const int fd = open_regular(path, O_RDWR | O_CREAT);
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on return or throw; until
    // then it must be closed by hand.
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(path, file.errorString());
    }
    QByteArray content = file.readAll();
    if (content.isEmpty()) { // created now, or left empty: an erased chip
        content = QByteArray(static_cast<int>(size), erased);
        // QFile buffers writes, so a full disk may show only at the flush.
        if (file.write(content) != content.size() || !file.flush())
            fail(path, file.errorString());
    } else if (content.size() != static_cast<int>(size)) { // changed since it was measured
        fail(path, QStringLiteral("%1 bytes, but this simulated chip's flash holds %2")
                       .arg(hex(content.size()), hex(size)));
    }
    return content;
}

FlashFileLock::FlashFileLock(const QString& path) {
    fd_ = open_regular(path, O_RDWR | O_CREAT);
    // flock belongs to the open file description, so a second lock on the same file is refused
    // even within this process. LOCK_NB makes that an immediate error instead of a wait.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close() may overwrite errno. The close is needed here because a
        // constructor that throws never gets its destructor run.
        const int error = errno;
        ::close(fd_);
        if (error == EWOULDBLOCK)
            throw SerialError(busy_chip_text(path));
        fail_errno(path, error);
    }
}

FlashFileLock::~FlashFileLock() {
    ::close(fd_); // releases the lock
}
