// kelvo-flash's settings files: the project file over the user's, the command line over both;
// `config` names where each value comes from; bad keys and values refused with file and line.

#include "cli/exit_codes.h"
#include "cli_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>

namespace {

// These tests write settings files, run the CLI through the fixture and compare exit codes,
// messages and JSON events with what the files should cause. The fixture places the working
// directory two levels below the project file, so a project value arrives only when the run looks
// upwards for it. One helper replaces a settings file, and another turns the `config` event into a
// map of value and source. Later tests drive simulated chips and a database below the temporary
// folder. Working directory and environment belong to the whole process, so tests that change them
// put them back.
const QString PORT = QStringLiteral("sim-defaults");

// Holds the two settings paths and the directory to return to. SetUp creates the folders but
// neither file, so a test starts with built-in values until it calls write().
class Defaults : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        // The current directory is shared by the whole process, so it is kept here for TearDown
        // and for the tests that follow.
        kept_cwd = QDir::currentPath();
        // A project below the temporary folder, the working directory two levels further down.
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("proj/src/deep")));
        ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("proj/src/deep"))));
        user_file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/kelvo/kelvo-flash.ini");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(user_file).path()));
        project_file = dir.filePath(QStringLiteral("proj/kelvo.ini"));
    }
    void TearDown() override {
        QDir::setCurrent(kept_cwd);
        // The user's file lies at the platform's configuration location and its path is not built
        // from dir, so it is removed by name. Tests that never wrote it are fine, as removing an
        // absent file only returns false.
        QFile::remove(user_file);
    }
    // Each call replaces the whole file, so a test can go through several settings in turn. The
    // QFile closes on return, which flushes the text before the next run reads it.
    void write(const QString& path, const char* text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // key -> (value, from) of `config --json`.
    QMap<QString, QPair<QString, QString>> config(const QStringList& extra = {}) {
        const CliRun r =
            run(QStringList{QStringLiteral("config"), QStringLiteral("--json")} + extra);
        EXPECT_EQ(r.code, exit_code::OK) << r;
        QMap<QString, QPair<QString, QString>> out;
        const QVector<QJsonObject> events = r.events(QStringLiteral("config"));
        EXPECT_EQ(events.size(), 1) << r;
        // EXPECT_EQ records a failure but carries on, so without this return events[0] would index
        // an empty vector.
        if (events.isEmpty())
            return out;
        for (const QJsonValue& v : events[0].value(QStringLiteral("settings")).toArray()) {
            const QJsonObject o = v.toObject();
            out[o.value(QStringLiteral("key")).toString()] = {
                o.value(QStringLiteral("value")).toString(),
                o.value(QStringLiteral("from")).toString()};
        }
        return out;
    }

    QString kept_cwd;
    QString user_file;
    QString project_file;
};

} // namespace

TEST_F(Defaults, ProjectWinsOverUserAndTheCommandLineOverBoth) {
    // The two files share only the key port, so that one shows precedence, while rate and after
    // show that keys set in a single file still get through.
    write(user_file, "port = user-port\nrate = 115200\nreset = inverted-rts\n");
    write(project_file, "# the line's board\n[General]\nport = project-port\nafter = reboot\n");
    // The option --before is the command line's counterpart of the key reset, so no-reset has to
    // displace the user's inverted-rts.
    const auto c = config({QStringLiteral("--before"), QStringLiteral("no-reset")});
    const QString user_at = user_file + QStringLiteral(":%1");
    const QString project_at = project_file + QStringLiteral(":%1");
    const struct {
        const char* key;
        QString value;
        QString from;
    } expected[] = {
        {"port", QStringLiteral("project-port"), project_at.arg(3)},
        {"rate", QStringLiteral("115200"), user_at.arg(2)},
        {"reset", QStringLiteral("no-reset"), QStringLiteral("command line")},
        {"after", QStringLiteral("reboot"), project_at.arg(4)},
        {"connect-attempts", QStringLiteral("3"), QStringLiteral("built in")},
        {"connect-timeout", QStringLiteral("5000"), QStringLiteral("built in")},
        {"product", QString(), QString()},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const QString key = QString::fromLatin1(e.key);
        // Reading a missing key from a const QMap gives a pair of empty strings, which is just
        // what product expects, so presence has to be checked first.
        ASSERT_TRUE(c.contains(key));
        EXPECT_EQ(c[key].first, e.value);
        EXPECT_EQ(c[key].second, e.from);
    }
    // The text form says the same.
    const CliRun text = run({QStringLiteral("config")});
    EXPECT_TRUE(text.out.contains(QStringLiteral("project-port")) &&
                text.out.contains(project_at.arg(3)))
        << text;
}

// The values are used as options would be: the port from the file is the one opened, a port on
// the command line replaces it, and the file's reset is the one played.
TEST_F(Defaults, FileValuesRunTheBoardUnlessTheCommandLineSaysOtherwise) {
    auto chip = add_chip(PORT);
    // With the modem lines refused, a run that tries to reset the chip ends in a port error. Exit
    // code OK therefore proves that reset = no-reset was taken from the file.
    chip->refuse_modem_lines(true);
    write(project_file, "port = sim-defaults\nreset = no-reset\n");
    const CliRun from_file = run({QStringLiteral("sn")});
    EXPECT_EQ(from_file.code, exit_code::OK) << from_file;
    EXPECT_TRUE(chip->line_events().isEmpty());

    // The file now names a port that does not exist. The run with --port succeeds and the one
    // without it fails with PORT_ERROR, which shows that the file's port was in force and only the
    // option displaced it.
    write(project_file, "port = nowhere-at-all\nreset = no-reset\n");
    const CliRun overridden = run({QStringLiteral("sn"), QStringLiteral("--port"), PORT});
    EXPECT_EQ(overridden.code, exit_code::OK) << overridden;
    const CliRun not_overridden = run({QStringLiteral("sn")});
    EXPECT_EQ(not_overridden.code, exit_code::PORT_ERROR) << not_overridden;

    // A recording option in the file does nothing for a run that records nothing.
    write(project_file, "port = sim-defaults\nreset = no-reset\nproduct = widget\n");
    const CliRun unrecorded = run({QStringLiteral("sn")});
    EXPECT_EQ(unrecorded.code, exit_code::OK) << unrecorded;
}

TEST_F(Defaults, BadKeysAndValuesAreRefusedWithFileLineAndKey) {
    const struct {
        const char* text;
        int line;
        const char* error;
    } cases[] = {
        {"port = a\nprot = b\n", 2, "unknown key 'prot'"},
        {"rate = 9600\n", 1, "key 'rate': --baud must be one of"},
        {"\n\nreset = D1 R1 x5\n", 3, "key 'reset': --before: reset step 3 'x5'"},
        {"after = sometimes\n", 1, "key 'after': --after must be stay, reboot or a reset"},
        {"database = postgresql://line:secret@db/line\n", 1,
         "key 'database': --db 'postgresql://line@db/line': a password does not belong in the "
         "URL"},
        {"password = secret\n", 1, "key 'password': a password is never read"},
        {"[db]\npassword = secret\n", 2, "key 'db/password': a password is never read"},
        {"[serial]\nport = x\n", 2, "unknown key 'serial/port'"},
        {"connect-attempts = 0\n", 1, "key 'connect-attempts': --connect-attempts must be"},
        {"station =\n", 1, "key 'station': no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(project_file, c.text);
        // This test adds no chip, and a port that can't be opened would end in PORT_ERROR. Getting
        // USAGE shows that the settings are refused first, even though --port is given on the
        // command line.
        const CliRun r = run({QStringLiteral("info"), QStringLiteral("--port"), PORT});
        EXPECT_EQ(r.code, exit_code::USAGE) << r;
        const QString where = QStringLiteral("%1:%2: ").arg(project_file).arg(c.line);
        EXPECT_TRUE(r.err.contains(where + QString::fromLatin1(c.error))) << r;
        EXPECT_FALSE(r.err.contains(QStringLiteral("secret"))) << r;
    }
    // The help stays readable.
    EXPECT_EQ(run({QStringLiteral("--help")}).code, exit_code::OK);
}

// The operator's name in a settings file goes into every record a run keeps, as --operator would,
// and is left out of runs that record nothing; --operator on the command line replaces it.
TEST_F(Defaults, OperatorFromTheFileGoesIntoRecords) {
    // What the runs keep under the data home goes to the temporary folder for this test. The old
    // value is held so that it can be restored at the end.
    const QByteArray kept_data_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    const QString db = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("line.db"));
    add_chip(PORT);
    write(project_file, "port = sim-defaults\nreset = no-reset\noperator = ana\n");
    const QString app =
        file(QStringLiteral("app.bin"), pattern(600, 3)) + QStringLiteral("@0x08000000");
    // Makes one recording run with the shared image and database. The extra arguments are appended
    // last, so the same call works with the file's operator or with one from the command line.
    const auto recorded = [&](const QStringList& extra) {
        const CliRun r = run(QStringList{QStringLiteral("write"), app, QStringLiteral("--record"),
                                         QStringLiteral("--db"), db, QStringLiteral("--json")} +
                             extra);
        EXPECT_EQ(r.code, exit_code::OK) << r;
        const QVector<QJsonObject> records = r.events(QStringLiteral("record"));
        return records.isEmpty() ? QString()
                                 : records[0].value(QStringLiteral("operator")).toString();
    };
    recorded({});
    recorded({QStringLiteral("--operator"), QStringLiteral("ben")});
    // Reads the database back with a separate command, so the names are checked as stored and not
    // just as the writing run reported them.
    const CliRun all =
        run({QStringLiteral("records"), QStringLiteral("--db"), db, QStringLiteral("--json")});
    QStringList operators;
    for (const QJsonObject& r : all.events(QStringLiteral("record")))
        operators << r.value(QStringLiteral("operator")).toString();
    // Sorting keeps the check independent of the order in which the records are listed.
    operators.sort();
    EXPECT_EQ(operators, (QStringList{QStringLiteral("ana"), QStringLiteral("ben")})) << all;

    // A run that records nothing does not take it (--operator alone would be refused there).
    const CliRun unrecorded = run({QStringLiteral("sn")});
    EXPECT_EQ(unrecorded.code, exit_code::OK) << unrecorded;

    const auto c = config();
    EXPECT_EQ(c.value(QStringLiteral("operator")).first, QStringLiteral("ana"));
    EXPECT_EQ(c.value(QStringLiteral("operator")).second, project_file + QStringLiteral(":3"));
    EXPECT_EQ(config({QStringLiteral("--operator"), QStringLiteral("cy")})
                  .value(QStringLiteral("operator")),
              qMakePair(QStringLiteral("cy"), QStringLiteral("command line")));

    write(project_file,
          (QByteArrayLiteral("operator = ") + QByteArray(65, 'x') + '\n').constData());
    const CliRun bad = run({QStringLiteral("info"), QStringLiteral("--port"), PORT});
    EXPECT_EQ(bad.code, exit_code::USAGE) << bad;
    EXPECT_TRUE(bad.err.contains(project_file +
                                 QStringLiteral(":1: key 'operator': --operator needs a name")))
        << bad;

    // qgetenv gives a null array for a variable that was not set. Telling null from empty restores
    // an unset variable as unset, not as an empty string.
    if (kept_data_home.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", kept_data_home);
}

// The database in a settings file is the one every command of the production line opens: the
// listings of records, serial numbers and products see what a run recorded there.
TEST_F(Defaults, TheFilesDatabaseServesEveryListing) {
    const QByteArray kept_data_home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    const QString db = dir.filePath(QStringLiteral("line.db"));
    add_chip(PORT);
    // Only the file names the database; none of the commands below passes --db.
    write(project_file,
          QStringLiteral("port = sim-defaults\nreset = no-reset\ndatabase = sqlite:%1\n")
              .arg(db)
              .toUtf8()
              .constData());
    const QString app =
        file(QStringLiteral("app.bin"), pattern(600, 3)) + QStringLiteral("@0x08000000");
    // One run supplies something for all three listings: a record, a serial number and a product.
    // The 600 bytes of the image end at 0x08000257, well below the stamp at 0x08010000.
    const CliRun stamped =
        run({QStringLiteral("write"), app, QStringLiteral("--stamp"), QStringLiteral("0x08010000"),
             QStringLiteral("--product"), QStringLiteral("widget"),
             QStringLiteral("--serial-start"), QStringLiteral("5")});
    ASSERT_EQ(stamped.code, exit_code::OK) << stamped;
    // The database file at this path shows that the run used the one from the settings. The
    // listings below then have to find one entry each in it.
    ASSERT_TRUE(QFile::exists(db));

    const CliRun records = run({QStringLiteral("records"), QStringLiteral("--json")});
    EXPECT_EQ(records.events(QStringLiteral("record")).size(), 1) << records;
    const CliRun serials = run({QStringLiteral("serials"), QStringLiteral("--json")});
    EXPECT_EQ(serials.events(QStringLiteral("serial_number")).size(), 1) << serials;
    const CliRun products = run({QStringLiteral("products"), QStringLiteral("--json")});
    EXPECT_EQ(products.events(QStringLiteral("product")).size(), 1) << products;
    qputenv("XDG_DATA_HOME", kept_data_home);
}
