#pragma once
// Where the line's database lives, as --db names it:
//   sqlite:PATH                                  one station, a file (a leading ~/ is the home)
//   postgresql://[user@]host[:port]/dbname       a whole line sharing one server
// A password is never part of the name: command lines and logs are readable by others, so the
// PostgreSQL password comes from libpq's own places (PGPASSWORD, ~/.pgpass or PGPASSFILE).

#include <QString>
#include <stdexcept>

// A database that can't be named, reached or used; the text says what and why.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct DatabaseUrl {
    enum class Kind { sqlite, postgresql };
    Kind kind = Kind::sqlite;
    QString path;   // sqlite: the file
    QString host;   // postgresql: empty for the local socket
    int port = -1;  // postgresql: -1 for libpq's default
    QString user;   // postgresql: empty for libpq's default
    QString dbname; // postgresql

    // The name as given back in messages and as the spool's key; never holds a password.
    QString text() const;
};

// How long the line waits for its database: every wait is bounded, so a frozen server or a lost
// network costs a board its record's trip to the spool, never the station.
struct DatabaseWaits {
    int connect_seconds = 5;    // --db-connect-timeout: reaching the server and logging in
    int statement_seconds = 10; // --db-timeout: one step (a number allocated, a record stored)
};

// The identity of the database itself, whatever spelling named it: for PostgreSQL the host
// (loopback names and addresses as "localhost", other names resolved to their first address),
// the port (5432 when not given) and the database; for SQLite the file's absolute path with its
// folder's links resolved. The spool of a database is keyed by this.
QString database_identity(const DatabaseUrl& url);

// Throws DatabaseError naming what is wrong with `text`.
DatabaseUrl parse_database_url(const QString& text);

// sqlite: in the user's data folder (~/.local/share/kelvo/line.db unless XDG_DATA_HOME says
// otherwise).
QString default_database_url();
