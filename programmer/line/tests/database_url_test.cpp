// --db names: what each form means, and what is refused with which reason.

#include "line/database_url.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// One accepted name and the parts it must give. A part that the form doesn't carry is expected as
// an empty string, or -1 for the port, so a row also fails when something turns up in a field of
// the other kind.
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
        // Text is compared with text, so this holds only if text() writes a form the parser
        // accepts and writes again unchanged.
        EXPECT_EQ(again.text(), u.text());
    }
    // The home folder is known only at run time, so the ~ form is checked apart from the constant
    // table.
    EXPECT_EQ(parse_database_url(QStringLiteral("sqlite:~/x.db")).path,
              home + QStringLiteral("/x.db"));
}

TEST(DatabaseUrl, RefusesWhatItCannotUseAndNeverEchoesAPassword) {
    // `reason` is a fragment of the message, so the wording around it can change without breaking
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
            // Reached only when the parser returned without throwing. ADD_FAILURE doesn't leave
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // Checked on each row, though only the last one has a password to leak.
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        }
    }
}

} // namespace
