// --db names: what each form means, and what is refused with which reason.

#include "production/database_url.h"
#include "production/record_spool.h"
#include <QFile>
#include <QTemporaryDir>

#include <QDir>
#include <gtest/gtest.h>

namespace {

// One URL and the parts expected from it. Parts that the URL does not give are empty strings, and
// a port that is not given is -1, not the default port.
struct GoodUrl {
    const char* text;
    DatabaseUrl::Kind kind;
    const char* path;
    const char* host;
    int port;
    const char* user;
    const char* dbname;
};

TEST(DatabaseUrl, ReadsEveryForm) {
    const QString home = QDir::homePath();
    const GoodUrl cases[] = {
        {"sqlite:/tmp/line.db", DatabaseUrl::Kind::sqlite, "/tmp/line.db", "", -1, "", ""},
        {"sqlite:rel/line.db", DatabaseUrl::Kind::sqlite, "rel/line.db", "", -1, "", ""},
        {"postgresql://db.line/kelvo", DatabaseUrl::Kind::postgresql, "", "db.line", -1, "",
         "kelvo"},
        {"postgresql://station@127.0.0.1:5433/kelvo", DatabaseUrl::Kind::postgresql, "",
         "127.0.0.1", 5433, "station", "kelvo"},
        {"postgres://[::1]:6000/line", DatabaseUrl::Kind::postgresql, "", "::1", 6000, "", "line"},
        {"postgresql:///local", DatabaseUrl::Kind::postgresql, "", "", -1, "", "local"},
    };
    for (const GoodUrl& c : cases) {
        // Names the URL in each failure message, as all cases share the same checks.
        SCOPED_TRACE(c.text);
        const DatabaseUrl u = parse_database_url(QString::fromUtf8(c.text));
        EXPECT_EQ(u.kind, c.kind);
        EXPECT_EQ(u.path.toStdString(), c.path);
        EXPECT_EQ(u.host.toStdString(), c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.user.toStdString(), c.user);
        EXPECT_EQ(u.dbname.toStdString(), c.dbname);
        // The name given back reads the same way.
        const DatabaseUrl again = parse_database_url(u.text());
        // Compares the texts, not the fields: text() has to be stable once its own output is
        // parsed again.
        EXPECT_EQ(again.text(), u.text());
    }
    // Kept out of the table because the expected path depends on the home folder of whoever runs
    // the test.
    EXPECT_EQ(parse_database_url(QStringLiteral("sqlite:~/x.db")).path,
              home + QStringLiteral("/x.db"));
}

TEST(DatabaseUrl, RefusesWhatItCannotUseAndNeverEchoesAPassword) {
    // `reason` is only a part of the message, so the wording around it may change without breaking
    // the test.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"sqlite:", "needs a file"},
        {"mysql://h/db", "neither sqlite:PATH nor postgresql://"},
        {"line.db", "neither sqlite:PATH nor postgresql://"},
        {"postgresql://h", "needs a database name"},
        {"postgresql://h/a/b", "needs a database name"},
        {"postgresql://h/db?sslmode=disable", "takes no ?query"},
        {"postgresql://u:s3cret@h/db", "~/.pgpass or PGPASSWORD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_database_url(QString::fromUtf8(c.text));
            // Reached only when the parser did not throw. It marks the test as failed and the loop
            // goes on with the other URLs.
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // Checked for every case, though only the last URL holds the password. A failure
            // prints the message.
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        }
    }
}

// The spool belongs to the database, not to its spelling: the names and addresses of this host
// are one, the default port is the port, the user is not part of it; another port or database
// is another spool.
TEST(DatabaseUrl, OneDatabaseHasOneIdentityWhateverItsSpelling) {
    // Parses first, so what is compared is the identity of the parsed parts and not of the raw
    // text.
    const auto identity = [](const char* text) {
        return database_identity(parse_database_url(QString::fromUtf8(text)));
    };
    const QString local = identity("postgresql://127.0.0.1:5432/line");
    // Each entry differs from `local` in one or more ways that must not count: host name or its
    // case, a missing port, a user, the postgres scheme, the IPv6 loopback or another IPv4
    // loopback address.
    for (const char* same : {"postgresql://localhost/line", "postgresql://LOCALHOST:5432/line",
                             "postgresql://kelvo@127.0.0.1/line", "postgres://[::1]:5432/line",
                             "postgresql://127.0.0.2/line"})
        EXPECT_EQ(identity(same), local) << same;
    // In turn another port, another database name and another host. If one of these matched,
    // records of two databases would share a spool.
    for (const char* other : {"postgresql://127.0.0.1:5433/line", "postgresql://127.0.0.1/line2",
                              "postgresql://192.0.2.7/line"})
        EXPECT_NE(identity(other), local) << other;
    // Shows the form of an identity: the port is written out as 5432 although the URL has none.
    EXPECT_EQ(identity("postgresql://192.0.2.7/line"),
              QStringLiteral("postgresql://192.0.2.7:5432/line"));
    // The spool path follows the identity, so two spellings lead to one file.
    EXPECT_EQ(
        spool_path_for(parse_database_url(QStringLiteral("postgresql://localhost/line"))),
        spool_path_for(parse_database_url(QStringLiteral("postgresql://127.0.0.1:5432/line"))));

    // For SQLite the same file reached through a symbolic link, or with a "." in its path, is one
    // database. x.db is never created here, so the identity must come out the same while only the
    // folder exists.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    EXPECT_EQ(database_identity(parse_database_url(QStringLiteral("sqlite:") +
                                                   dir.filePath(QStringLiteral("link/x.db")))),
              database_identity(parse_database_url(QStringLiteral("sqlite:") +
                                                   dir.filePath(QStringLiteral("real/./x.db")))));
}

} // namespace
