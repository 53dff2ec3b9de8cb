/*
 * Turns the text of --db into a DatabaseUrl, turns one back into text, and derives the identity
 * that keys the spool. Parsing either fills the fields of one kind or throws DatabaseError through
 * refuse, so a caller never gets a half-read URL. text() keeps the spelling of the host, while
 * database_identity resolves it, so two spellings of one server can share a key.
 */
#include "production/database_url.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

const QString SQLITE_PREFIX = QStringLiteral("sqlite:");

// Only "~" and a leading "~/" are expanded; "~name/x" stays as it is. mid(1) keeps the slash, so
// "~/a.db" becomes the home folder plus "/a.db".
QString expand_home(const QString& path) {
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

[[noreturn]] void refuse(const QString& text, const QString& why) {
    throw DatabaseError(QStringLiteral("--db '%1': %2").arg(text, why));
}

DatabaseUrl parse_postgresql(const QString& text) {
    // Strict mode makes a malformed URL invalid, where Qt's default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    // Messages show the URL without any password it may hold.
    if (!url.isValid())
        refuse(QStringLiteral("postgresql://..."), url.errorString());
    const QString shown = url.toString(QUrl::RemovePassword);
    if (!url.password().isEmpty())
        refuse(shown,
               QStringLiteral("a password does not belong in the URL (a command line is visible "
                              "to every user of the machine); put it in ~/.pgpass or PGPASSWORD"));
    // Only host, port, user and database are copied below, so options given here would otherwise
    // be dropped without a word.
    if (url.hasQuery() || url.hasFragment())
        refuse(shown, QStringLiteral("takes no ?query or #fragment"));
    DatabaseUrl db;
    db.kind = DatabaseUrl::Kind::postgresql;
    db.host = url.host();
    db.port = url.port(-1);
    db.user = url.userName();
    QString path = url.path();
    // "/line" gives "line"; "/" leaves nothing and "/a/b" keeps a slash, and both are refused.
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty() || path.contains(QLatin1Char('/')))
        refuse(shown,
               QStringLiteral("needs a database name: postgresql://[user@]host[:port]/dbname"));
    db.dbname = path;
    return db;
}

// Used for the identity only; a connection without a port leaves the choice to libpq.
constexpr int POSTGRESQL_DEFAULT_PORT = 5432;

// The address a host name stands for; the name itself (lower case) when it can't be resolved,
// so that an unresolvable name still keys a spool of its own.
QString host_identity(const QString& host) {
    QString name = host.toLower();
    // "[::1]" becomes "::1", the form getaddrinfo takes.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    // An empty host means the local socket, which counts as the same server as localhost.
    if (name.isEmpty() || name == QLatin1String("localhost"))
        return QStringLiteral("localhost");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return name;
    QString identity = name;
    const sockaddr* a = found->ai_addr;
    if (a->sa_family == AF_INET) {
        const quint32 ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
        identity = (ip >> 24) == 127 ? QStringLiteral("localhost") : QString::fromLatin1(text);
    } else if (a->sa_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &ip, text, sizeof text);
        identity =
            IN6_IS_ADDR_LOOPBACK(&ip) ? QStringLiteral("localhost") : QString::fromLatin1(text);
    }
    ::freeaddrinfo(found);
    return identity;
}

} // namespace

// The user is left out, so two logins to one database share an identity.
QString database_identity(const DatabaseUrl& url) {
    if (url.kind == DatabaseUrl::Kind::sqlite) {
        const QFileInfo file(url.path);
        // canonicalFilePath is empty when the folder does not exist; the absolute path then stands
        // in, with its links unresolved. A link that is the file itself is not followed.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        return SQLITE_PREFIX + (folder.isEmpty() ? file.absoluteFilePath()
                                                 : folder + QLatin1Char('/') + file.fileName());
    }
    return QStringLiteral("postgresql://%1:%2/%3")
        .arg(host_identity(url.host))
        .arg(url.port > 0 ? url.port : POSTGRESQL_DEFAULT_PORT)
        .arg(url.dbname);
}

QString DatabaseUrl::text() const {
    if (kind == Kind::sqlite)
        return SQLITE_PREFIX + path;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    // An IPv6 host needs its brackets back, or its colons would run into the port's.
    text += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    return text + QLatin1Char('/') + dbname;
}

DatabaseUrl parse_database_url(const QString& text) {
    if (text.startsWith(SQLITE_PREFIX)) {
        DatabaseUrl db;
        db.path = expand_home(text.mid(SQLITE_PREFIX.size()));
        if (db.path.isEmpty())
            refuse(text, QStringLiteral("needs a file: sqlite:PATH"));
        return db;
    }
    // Both schemes are accepted, but text() writes only the longer one.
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
