/*
 * Keeps board records in a local file, one JSON object per line, until a store callback accepts
 * them. Appending and syncing both hold the same SpoolLock for their whole run, so neither sees
 * the other's half-finished work. append() only adds at the end and cuts back to the old length
 * when it fails. sync() reads all lines, hands the parsed ones to the callback and replaces the
 * file with what stayed. Listing takes no lock. The file name is a hash of the text that
 * identifies the database.
 */
#include "production/record_spool.h"

#include "production/database_url.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to be called before any other call that may change it.
QString system_error(const QString& what, const QString& path) {
    return QStringLiteral("spool %1: %2: %3")
        .arg(path, what, QString::fromLocal8Bit(std::strerror(errno)));
}

// An exclusive lock on the spool's lock file for as long as it lives.
class SpoolLock {
public:
    explicit SpoolLock(const QString& spool) {
        // The lock is on a file of its own because sync() replaces the spool by renaming: a lock
        // on the spool itself would stay with the replaced file.
        const QString path = spool + QStringLiteral(".lock");
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw SpoolError(QStringLiteral("spool %1: can't create its folder").arg(spool));
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw SpoolError(system_error(QStringLiteral("can't open the lock file"), spool));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                // The text is made before close(), which may change errno. The close is needed
                // here because a constructor that throws never gets its destructor run.
                const QString text = system_error(QStringLiteral("can't lock"), spool);
                ::close(fd_);
                throw SpoolError(text);
            }
    }
    ~SpoolLock() { ::close(fd_); } // closing releases the lock
    SpoolLock(const SpoolLock&) = delete;
    SpoolLock& operator=(const SpoolLock&) = delete;

private:
    int fd_ = -1;
};

// Goes on after short writes and interrupted calls. On false, part of the bytes may already be in
// the file, so both callers remember the old end and truncate to it.
bool write_all(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A spool that does not exist counts as empty. Blank lines are dropped, among them the empty piece
// that split() yields after the final newline.
QList<QByteArray> read_lines(const QString& path) {
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw SpoolError(QStringLiteral("spool %1: %2").arg(path, f.errorString()));
    QList<QByteArray> lines;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line;
    return lines;
}

bool sync_folder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Appends `lines` to the side file, synced; false when they could not all go there.
bool set_aside(const QString& side, const QList<QByteArray>& lines) {
    const int fd =
        ::open(QFile::encodeName(side).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The length before the write is what a failed write is cut back to, so a later try does not
    // leave the same lines here twice.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    const bool ok = end >= 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    if (!ok && end >= 0 && ::ftruncate(fd, end) == 0)
        ::fsync(fd);
    ::close(fd);
    return ok;
}

std::optional<BoardRecord> parse_line(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return record_from_json(doc.object());
}

} // namespace

RecordSpool::RecordSpool(QString path) : path_(std::move(path)) {}

void RecordSpool::append(const BoardRecord& record) {
    const SpoolLock lock(path_);
    const QByteArray name = QFile::encodeName(path_);
    // Asked before open(), since O_CREAT would make the file exist in either case.
    const bool existed = ::access(name.constData(), F_OK) == 0;
    // Opened for reading too, because pread() below looks at the last byte.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SpoolError(system_error(QStringLiteral("can't open"), path_));
    // A line cut short by a crash is closed first, so this record stays a line of its own.
    QByteArray bytes;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n')
            bytes += '\n';
    }
    bytes += QJsonDocument(to_json(record)).toJson(QJsonDocument::Compact) + '\n';
    bool ok = end >= 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // Taken now, while errno still belongs to the failed step: the truncate, sync and close below
    // may overwrite it.
    const QString text = ok ? QString() : system_error(QStringLiteral("can't write"), path_);
    if (!ok && end >= 0) {
        // Whole or not at all: what part of the record reached the file goes again.
        if (::ftruncate(fd, end) == 0)
            ::fsync(fd);
    }
    ::close(fd);
    // A new file is only found again after a crash once its folder's entry is on disk too.
    if (ok && !existed)
        ok = sync_folder(QFileInfo(path_).absolutePath());
    if (!ok)
        throw SpoolError(
            text.isEmpty() ? system_error(QStringLiteral("can't sync its folder"), path_) : text);
}

SpoolSync RecordSpool::sync(const std::function<void(const BoardRecord&)>& store) {
    // Held while `store` runs, so `store` must not append to this same spool: a second flock
    // through another open file waits even within one process.
    const SpoolLock lock(path_);
    SpoolSync result;
    const QList<QByteArray> lines = read_lines(path_);
    if (lines.isEmpty())
        return result;
    QList<QByteArray> kept;
    QList<QByteArray> unreadable;
    for (const QByteArray& line : lines) {
        const std::optional<BoardRecord> record = parse_line(line);
        if (!record) {
            unreadable << line;
            continue;
        }
        // An exception derived from std::exception keeps the line and the loop goes on. With lines
        // A (stored), B (throws) and one unreadable line that can be moved, stored is 1, set_aside
        // is 1, remaining is 1, and the new file holds only B.
        try {
            store(*record);
            ++result.stored;
        } catch (const std::exception& e) {
            kept << line;
            if (result.first_error.isEmpty())
                result.first_error = QString::fromStdString(e.what());
        }
    }
    if (!unreadable.isEmpty()) {
        // The lines are synced in the side file before the spool is rewritten without them. A
        // crash in between leaves them in both files.
        if (set_aside(side_path(), unreadable)) {
            result.set_aside = unreadable.size();
            result.side_file = side_path();
        } else {
            kept += unreadable; // nothing is dropped: they stay until the side file takes them
            if (result.first_error.isEmpty())
                result.first_error = system_error(QStringLiteral("can't set aside a line that is "
                                                                 "not a record"),
                                                  path_);
        }
    }
    result.remaining = kept.size();
    // Every line stayed, so the file on disk is already right and is not rewritten.
    if (result.stored == 0 && result.set_aside == 0)
        return result;
    QSaveFile rewritten(path_);
    if (!rewritten.open(QIODevice::WriteOnly))
        throw SpoolError(QStringLiteral("spool %1: %2").arg(path_, rewritten.errorString()));
    for (const QByteArray& line : kept)
        rewritten.write(line + '\n');
    // commit() also fails when an earlier write did, and then the old spool stays in place.
    // Records stored in this run are handed over again by the next sync, so `store` has to accept
    // a repeat.
    if (!rewritten.commit())
        throw SpoolError(QStringLiteral("spool %1: %2").arg(path_, rewritten.errorString()));
    return result;
}

// Works without the lock: the rename in sync() swaps whole files, and a line still being appended
// is not yet a complete JSON object, so it is skipped.
QVector<BoardRecord> RecordSpool::pending() const {
    QVector<BoardRecord> list;
    for (const QByteArray& line : read_lines(path_))
        if (const std::optional<BoardRecord> r = parse_line(line))
            list << *r;
    return list;
}

namespace {

QString spool_file(const QString& key_text) {
    // 16 hex digits are the first 64 bits of the hash. The same text gives the same file in every
    // run.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(key_text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kelvo/spool/") + key + QStringLiteral(".jsonl");
}

} // namespace

QString spool_path_for(const DatabaseUrl& database) {
    return spool_file(database_identity(database));
}

QString legacy_spool_path_for(const DatabaseUrl& database) {
    return spool_file(database.text());
}
