#include "line/database_url.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString SQLITE_PREFIX = QStringLiteral("sqlite:");

QString expand_home(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops only the tilde and keeps the slash, so "~/a.db" becomes the home folder plus
    // "/a.db". Another user's "~name/a.db" passes through unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

[[noreturn]] void refuse(const QString& text, const QString& why) {
    throw DatabaseError(QStringLiteral("--db '%1': %2").arg(text, why));
}

DatabaseUrl parse_postgresql(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    // Messages show the URL without any password it may hold.
    if (!url.isValid())
        refuse(QStringLiteral("postgresql://..."), url.errorString());
    const QString shown = url.toString(QUrl::RemovePassword);
    if (!url.password().isEmpty())
        refuse(shown,
               QStringLiteral("a password does not belong in the URL (a command line is visible "
                              "to every user of the machine); put it in ~/.pgpass or PGPASSWORD"));
    if (url.hasQuery() || url.hasFragment())
        refuse(shown, QStringLiteral("takes no ?query or #fragment"));
    DatabaseUrl db;
    db.kind = DatabaseUrl::Kind::postgresql;
    db.host = url.host();
    db.port = url.port(-1);
    db.user = url.userName();
    QString path = url.path();
    // QUrl gives the path with its leading slash: "/line" becomes "line", while "/" and "/a/b" are
    // refused below.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty() || path.contains(QLatin1Char('/')))
        refuse(shown,
               QStringLiteral("needs a database name: postgresql://[user@]host[:port]/dbname"));
    db.dbname = path;
    return db;
}

} // namespace

QString DatabaseUrl::text() const {
    if (kind == Kind::sqlite)
        return SQLITE_PREFIX + path;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    // QUrl::host() returns an IPv6 address without brackets. They are put back, so "::1" with port
    // 5432 reads "[::1]:5432" and the text can be parsed again.
    text += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    return text + QLatin1Char('/') + dbname;
}

DatabaseUrl parse_database_url(const QString& text) {
    if (text.startsWith(SQLITE_PREFIX)) {
        DatabaseUrl db;
        // The home folder is expanded here, so text() and the spool's key hold the full path.
        db.path = expand_home(text.mid(SQLITE_PREFIX.size()));
        if (db.path.isEmpty())
            refuse(text, QStringLiteral("needs a file: sqlite:PATH"));
        return db;
    }
    if (text.startsWith(QLatin1String("postgresql://")) ||
        text.startsWith(QLatin1String("postgres://")))
        return parse_postgresql(text);
    refuse(text,
           QStringLiteral("is neither sqlite:PATH nor postgresql://[user@]host[:port]/dbname"));
}

QString default_database_url() {
    return SQLITE_PREFIX + QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kelvo/line.db");
}
