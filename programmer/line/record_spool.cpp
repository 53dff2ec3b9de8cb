/*
 * Holds board records in a file, one JSON object per line, until a database can take them.
 * append() adds a line and flushes it to disk; sync() offers each readable record to a callback
 * and rewrites the file with what is left. Both hold the same lock from start to end, so no append
 * can fall between sync's reading and its replacing of the file and be lost. pending() only reads
 * and takes no lock.
 */
#include "line/record_spool.h"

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

QString system_error(const QString& what, const QString& path) {
    return QStringLiteral("spool %1: %2: %3")
        .arg(path, what, QString::fromLocal8Bit(std::strerror(errno)));
}

// An exclusive lock on the spool's lock file for as long as it lives.
class SpoolLock {
public:
    explicit SpoolLock(const QString& spool) {
        // A separate file is locked because sync() replaces the spool by a rename; a lock on the
        // spool itself would stay with the old file.
        const QString path = spool + QStringLiteral(".lock");
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw SpoolError(QStringLiteral("spool %1: can't create its folder").arg(spool));
        // flock belongs to the opened file, and each SpoolLock opens it anew, so threads of one
        // process exclude each other just as processes do. O_CLOEXEC keeps a started program from
        // inheriting the lock.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw SpoolError(system_error(QStringLiteral("can't open the lock file"), spool));
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                // The text is made before close(), which may change errno.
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

bool write_all(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // write() may take only part of the bytes, so the loop goes on from where it stopped. A
        // signal just repeats the call.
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

QList<QByteArray> read_lines(const QString& path) {
    QFile f(path);
    // No file simply means an empty spool.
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
    const int fd =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SpoolError(system_error(QStringLiteral("can't open"), path_));
    // A line cut short by a crash is closed first, so this record stays a line of its own.
    QByteArray bytes;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end > 0) {
        // Starts as a newline so that a failed read adds nothing. If the file ends in the middle
        // of a record, the newline turns that fragment into a line of its own, and only the
        // fragment is unreadable.
        char last = '\n';
        if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n')
            bytes += '\n';
    }
    bytes += QJsonDocument(to_json(record)).toJson(QJsonDocument::Compact) + '\n';
    // fsync makes sure the record has been handed to the disk before append() reports success.
    const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    const QString text = ok ? QString() : system_error(QStringLiteral("can't write"), path_);
    ::close(fd);
    if (!ok)
        throw SpoolError(text);
}

SpoolSync RecordSpool::sync(const std::function<void(const BoardRecord&)>& store) {
    const SpoolLock lock(path_);
    SpoolSync result;
    const QList<QByteArray> lines = read_lines(path_);
    if (lines.isEmpty())
        return result;
    QList<QByteArray> kept;
    for (const QByteArray& line : lines) {
        const std::optional<BoardRecord> record = parse_line(line);
        if (!record) {
            // An unreadable line stays in the file and isn't thrown away. Of five lines with one
            // unreadable and one refused, stored is 3, remaining is 2 and first_error tells of
            // whichever came first.
            kept << line;
            if (result.first_error.isEmpty())
                result.first_error = QStringLiteral("a line of the spool is not a record");
            continue;
        }
        try {
            store(*record);
            ++result.stored;
        } catch (const std::exception& e) {
            kept << line;
            if (result.first_error.isEmpty())
                result.first_error = QString::fromStdString(e.what());
        }
    }
    result.remaining = kept.size();
    // With nothing stored, the file already holds what should be kept, so it isn't rewritten.
    if (result.stored == 0)
        return result;
    // QSaveFile writes a temporary file and renames it on commit, so a crash leaves either the old
    // spool or the new one. After a crash before the commit, stored records are offered again, so
    // the callback has to accept repeats.
    QSaveFile rewritten(path_);
    if (!rewritten.open(QIODevice::WriteOnly))
        throw SpoolError(QStringLiteral("spool %1: %2").arg(path_, rewritten.errorString()));
    for (const QByteArray& line : kept)
        rewritten.write(line + '\n');
    // commit() also fails when an earlier write did, which is why the writes above aren't checked
    // one by one.
    if (!rewritten.commit())
        throw SpoolError(QStringLiteral("spool %1: %2").arg(path_, rewritten.errorString()));
    return result;
}

QVector<BoardRecord> RecordSpool::pending() const {
    QVector<BoardRecord> list;
    for (const QByteArray& line : read_lines(path_))
        if (const std::optional<BoardRecord> r = parse_line(line))
            list << *r;
    return list;
}

QString spool_path_for(const QString& database_text) {
    // Sixteen hex digits of the hash give each database a spool of its own, with a name free of
    // slashes and colons. The same database text leads to the same file in a later run.
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(database_text.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kelvo/spool/") + key + QStringLiteral(".jsonl");
}
