// The kelvo-flash program itself, as a script runs it: a process of its own, no display, the demo
// port named by KELVO_SIMULATOR.

#include "cli/exit_codes.h"
#include "kelvo_source_revision.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// The code stays -1 when the program did not end by itself. A normal exit on a Unix system gives 0
// to 255, so -1 can't be mistaken for a code the program chose.
struct Finished {
    int code = -1;
    QString out;
    QString err;
};

// Each call is a new process that has ended by the time the result is returned. What one call
// leaves for the next has to be on disk, which is why a test that checks persistence passes the
// same `simulator_file` to all its calls.
Finished kelvo_flash(const QStringList& args, const QString& simulator_file) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is inherited, so on a desktop the session's display would reach
    // the program and hide a dependence on it. The platform choice goes too: a build machine that
    // sets it to a displayless plugin would hide the same thing.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("KELVO_SIMULATOR"), simulator_file);
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVO_FLASH_BINARY), args);
    Finished f;
    // QProcess collects both output channels while it waits, so a program that prints a lot
    // doesn't block on a full pipe. The result is false after 60000 ms, and also when the program
    // could not be started.
    if (!p.waitForFinished(60000)) {
        p.kill();
        // The killed process is waited for, so that `p` is not destroyed while its child still
        // runs.
        p.waitForFinished();
        ADD_FAILURE() << "kelvo-flash did not end within 60 s: "
                      << args.join(QLatin1Char(' ')).toStdString();
        // ADD_FAILURE records the failure without leaving the function, so the caller goes on with
        // code -1 and empty texts.
        return f;
    }
    // QProcess gives a meaningful exit code only after a normal exit; a crash is turned into -1.
    f.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.out = QString::fromUtf8(p.readAllStandardOutput());
    f.err = QString::fromUtf8(p.readAllStandardError());
    return f;
}

} // namespace

TEST(Binary, WritesTheDemoChipWithoutADisplay) {
    QTemporaryDir dir;
    const QString flash_file = dir.filePath(QStringLiteral("flash.bin"));
    QByteArray image(3000, '\0');
    // Since 7 is odd, the bytes run through all 256 values before they repeat: 3, 10, 17 and so on
    // to 255 at index 36, then 262, which is kept as 6. Data written a few bytes off its place
    // would therefore not compare equal.
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    const QString image_file = dir.filePath(QStringLiteral("app.bin"));
    {
        // The block closes the file, and so flushes it, before another process reads it.
        QFile f(image_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    const Finished ports = kelvo_flash({QStringLiteral("list-ports")}, flash_file);
    EXPECT_EQ(ports.code, exit_code::OK) << ports.err.toStdString();
    // The simulated chip's port, and after two spaces what it is.
    EXPECT_TRUE(
        ports.out.split(QLatin1Char('\n'))
            .contains(QStringLiteral("Simulator  simulated KX3310, flash in ") + flash_file))
        << ports.out.toStdString();

    const Finished w =
        kelvo_flash({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("Simulator"),
                     QStringLiteral("--json"), image_file + QStringLiteral("@0x08000400")},
                    flash_file);
    ASSERT_EQ(w.code, exit_code::OK) << w.err.toStdString();
    // The order is fixed only at the ends: `started` first, `summary` last. Between them
    // `image_verified` has to appear somewhere, so further events can be added without breaking
    // this.
    QStringList kinds;
    for (const QString& line : w.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        ASSERT_TRUE(doc.isObject()) << line.toStdString();
        kinds << doc.object().value(QStringLiteral("event")).toString();
    }
    EXPECT_EQ(kinds.first(), QStringLiteral("started"));
    EXPECT_EQ(kinds.last(), QStringLiteral("summary"));
    EXPECT_TRUE(kinds.contains(QStringLiteral("image_verified")));
    EXPECT_TRUE(w.err.isEmpty()) << w.err.toStdString(); // no trace without --trace

    // The flash file starts at address 0x08000000, so the image written at 0x08000400 lies at
    // offset 0x400: bytes 1024 to 4023 for its 3000 bytes. The 1024 bytes below it must still read
    // 0xFF, the erased state of flash.
    QFile flash(flash_file);
    ASSERT_TRUE(flash.open(QIODevice::ReadOnly));
    const QByteArray content = flash.readAll();
    EXPECT_EQ(content.mid(0x400, image.size()), image);
    EXPECT_EQ(content.left(0x400), QByteArray(0x400, '\xFF'));

    // A second process finds the bytes the first one wrote.
    const Finished v = kelvo_flash({QStringLiteral("verify"), QStringLiteral("--port"),
                                    QStringLiteral("Simulator"), QStringLiteral("--trace"),
                                    image_file + QStringLiteral("@0x08000400")},
                                   flash_file);
    EXPECT_EQ(v.code, exit_code::OK) << v.err.toStdString();
    // The trace belongs on standard error alone, so that a script reading standard output gets
    // results without it.
    EXPECT_TRUE(v.err.contains(QStringLiteral("send Packed Value : b'fe010000bfd43f46ef'")));
    EXPECT_FALSE(v.out.contains(QStringLiteral("Packed Value")));
    // On a pipe: the results only, no live progress line drawn over itself.
    EXPECT_TRUE(v.out.contains(QStringLiteral("Simulator: OK, 1 image verified\n")))
        << v.out.toStdString();
    EXPECT_FALSE(v.out.contains(QLatin1Char('\r'))) << v.out.toStdString();
    EXPECT_FALSE(v.out.contains(QLatin1Char('\x1b'))) << v.out.toStdString();
    EXPECT_FALSE(v.out.contains(QStringLiteral("[#"))) << v.out.toStdString();
}

TEST(Binary, UsageErrorExitsWithItsCode) {
    QTemporaryDir dir;
    // `write` is given neither a port nor an image. The message has to start with the program's
    // name, so that it can be told apart in a script's mixed output.
    const Finished f =
        kelvo_flash({QStringLiteral("write")}, dir.filePath(QStringLiteral("f.bin")));
    EXPECT_EQ(f.code, exit_code::USAGE);
    EXPECT_TRUE(f.err.startsWith(QStringLiteral("kelvo-flash: "))) << f.err.toStdString();
}

// On a real terminal the program asks it for its width: every live row drawn stays inside it.
TEST(Binary, OnATerminalTheLiveLinesKeepInsideItsWidth) {
    constexpr int COLUMNS = 50;
    winsize size{};
    size.ws_col = COLUMNS;
    size.ws_row = 24;
    int master = -1;
    int slave = -1;
    // The size is set as the terminal is created, so the program finds 50 columns from its first
    // query on.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    QTemporaryDir dir;
    // The file name alone takes 38 of the 49 columns a row may use, which leaves 11 for everything
    // else: a row that shows the name in full has little room for its progress.
    const QString image = dir.filePath(QStringLiteral("a-name-that-would-not-fit-in-fifty.bin"));
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 65536 bytes, enough for the progress to be redrawn many times; the count at the end of
        // the test relies on it.
        f.write(QByteArray(0x10000, '\x42'));
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVO_SIMULATOR"), dir.filePath(QStringLiteral("flash.bin")));
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // Only standard output is the terminal, opened by the path of its slave side. Standard error
    // stays a pipe to QProcess, from which the exit code check below takes its text.
    p.setStandardOutputFile(QString::fromLocal8Bit(ttyname(slave)));
    p.start(QStringLiteral(KELVO_FLASH_BINARY),
            {QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("Simulator"),
             image + QStringLiteral("@0x08000000")});
    // The terminal's output is read as it comes, or the program would wait on a full terminal.
    QByteArray shown;
    // Takes what the terminal holds at this moment and returns without waiting: poll has a timeout
    // of 0, and read is called only when poll reports data, since it would otherwise block.
    const auto drain = [&] {
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            shown.append(buffer, static_cast<int>(n));
        }
    };
    // Waiting and reading alternate in steps of 10 ms, 6000 times at most, which allows the
    // program about 60 s.
    for (int i = 0; i < 6000 && !p.waitForFinished(10); ++i)
        drain();
    // The loop ends without a last read once the program has finished, so its final lines may
    // still be in the terminal. They have to be fetched before the master is closed.
    drain();
    ::close(slave);
    ::close(master);
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), exit_code::OK) << p.readAllStandardError().toStdString();

    // What the terminal shows: the cursor moves taken out, each row as a carriage return left it.
    QString text = QString::fromUtf8(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // These sequences take no column on the screen but would count in the row's length: ESC[2K
    // alone would add four characters.
    text.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9]*[AJK]")));
    int bars = 0;
    for (const QString& row : text.split(QLatin1Char('\n'))) {
        // Keeps what follows the last carriage return: "10%\r20%" gives "20%". This needs the line
        // ends already reduced to "\n", or the text after the last "\r" would be empty for each
        // complete row.
        const QString line = row.section(QLatin1Char('\r'), -1);
        if (!line.contains(QLatin1Char('%')))
            continue; // a result line, which may wrap: it is not drawn over
        ++bars;
        // Strictly less: 49 characters pass and 50 fail, so the last column stays free.
        EXPECT_LT(line.size(), COLUMNS) << line.toStdString();
    }
    // Without this the test would pass when no progress row was drawn at all, as the loop would
    // have nothing to measure.
    EXPECT_GT(bars, 50) << text.toStdString();
}

// The demo chip keeps what an options write put in it, and its serial number, from one process
// to the next, as a chip keeps them from one power-up to the next.
TEST(Binary, TheDemoChipKeepsItsOptionWordsAndSerialNumberBetweenRuns) {
    QTemporaryDir dir;
    const QString flash_file = dir.filePath(QStringLiteral("flash.bin"));
    // Gives the first `options` event of a run's output, or an empty object when there is none. A
    // field missing from that reads as 0, which satisfies neither the 2 nor the 0x1f expected
    // after the write.
    const auto options_of = [](const Finished& f) {
        for (const QString& line : f.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("options"))
                return o;
        }
        return QJsonObject();
    };
    const QStringList read{QStringLiteral("options"), QStringLiteral("read"),
                           QStringLiteral("--json"), QStringLiteral("--port"),
                           QStringLiteral("Simulator")};
    const Finished before = kelvo_flash(read, flash_file);
    ASSERT_EQ(before.code, exit_code::OK) << before.err.toStdString();
    const QJsonObject fields_before = options_of(before)
                                          .value(QStringLiteral("option0"))
                                          .toObject()
                                          .value(QStringLiteral("fields"))
                                          .toObject();
    // The chip must not hold the new values from the start, or finding them afterwards would prove
    // nothing about the write.
    ASSERT_NE(fields_before.value(QStringLiteral("debug_level")).toInt(), 2);
    ASSERT_NE(fields_before.value(QStringLiteral("wp1_end")).toInt(), 0x1f);

    // One value is typed in decimal and one in hexadecimal; both come back as JSON numbers, 0x1f
    // as 31.
    const Finished w =
        kelvo_flash({QStringLiteral("options"), QStringLiteral("write"), QStringLiteral("--port"),
                     QStringLiteral("Simulator"), QStringLiteral("debug_level=2"),
                     QStringLiteral("wp1_end=0x1f")},
                    flash_file);
    ASSERT_EQ(w.code, exit_code::OK) << w.err.toStdString();

    const Finished after = kelvo_flash(read, flash_file);
    ASSERT_EQ(after.code, exit_code::OK) << after.err.toStdString();
    const QJsonObject fields_after = options_of(after)
                                         .value(QStringLiteral("option0"))
                                         .toObject()
                                         .value(QStringLiteral("fields"))
                                         .toObject();
    EXPECT_EQ(fields_after.value(QStringLiteral("debug_level")).toInt(), 2)
        << after.out.toStdString();
    EXPECT_EQ(fields_after.value(QStringLiteral("wp1_end")).toInt(), 0x1f)
        << after.out.toStdString();

    // Uses EXPECT because googletest's ASSERT macros return without a value, which a lambda that
    // returns text can't do.
    const auto serial_of = [&flash_file]() {
        const Finished f = kelvo_flash(
            {QStringLiteral("sn"), QStringLiteral("--port"), QStringLiteral("Simulator")},
            flash_file);
        EXPECT_EQ(f.code, exit_code::OK) << f.err.toStdString();
        return f.out;
    };
    const QString serial = serial_of();
    EXPECT_TRUE(serial.startsWith(QStringLiteral("Simulator: serial KX3310")))
        << serial.toStdString();
    // The second call is another process, and its whole output has to match, not just the serial's
    // prefix.
    EXPECT_EQ(serial_of(), serial);
}

// Every program says which version and which source revision it is, without a display and
// without touching a port: the revision the build recorded, which git knows as a commit. (Git's
// HEAD is no oracle here: any commit after the build would move it.)
TEST(Binary, EveryProgramNamesItsVersionAndRevision) {
    const QString recorded = QStringLiteral(KELVO_SOURCE_REVISION);
    ASSERT_FALSE(recorded.isEmpty());
    // A build that recorded no revision has nothing to look up in git; the programs must still
    // print "unknown" below.
    if (recorded != QLatin1String("unknown")) {
        QProcess git;
        git.setWorkingDirectory(QStringLiteral(KELVO_SOURCE_DIR));
        // `cat-file -e` prints nothing for an object that exists and exits with 0, and `^{commit}`
        // demands that it be a commit. A revision "abc123-modified" is looked up as "abc123", as
        // git doesn't know the suffix; one without the suffix is used whole.
        git.start(QStringLiteral("git"), {QStringLiteral("cat-file"), QStringLiteral("-e"),
                                          recorded.section(QStringLiteral("-modified"), 0, 0) +
                                              QStringLiteral("^{commit}")});
        ASSERT_TRUE(git.waitForFinished(10000));
        EXPECT_EQ(git.exitCode(), 0) << "git knows no commit " << recorded.toStdString();
    }
    // Each name is also the first word the program must print, so it has to match the program's
    // own spelling.
    const struct {
        const char* name;
        const char* binary;
    } programs[] = {{"kelvo-flash", KELVO_FLASH_BINARY},
                    {"kelvo-chipsim", KELVO_CHIPSIM_BINARY},
                    {"KelvoProgrammer", KELVO_PROGRAMMER_BINARY},
                    {"KX3310Programmer", KX3310_PROGRAMMER_BINARY}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QString::fromLocal8Bit(program.binary), {QStringLiteral("--version")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The literals are joined at compile time, so the version macro has to be a string literal
        // itself.
        const QString expected_start =
            QLatin1String(program.name) + QStringLiteral(" " KELVO_PROJECT_VERSION " (revision ");
        EXPECT_TRUE(out.startsWith(expected_start)) << out.toStdString();
        // The whole output is this one line, and the revision is compared with its "-modified"
        // suffix if it has one.
        EXPECT_EQ(out, expected_start + recorded + QStringLiteral(")\n"));
    }
}

// The window programs answer --help (and -h) with a short usage text, without a display and
// without opening the window: where an unset display would end the program in failure.
TEST(Binary, WindowProgramsPrintTheirUsage) {
    const struct {
        const char* name;
        const char* binary;
    } programs[] = {{"KelvoProgrammer", KELVO_PROGRAMMER_BINARY},
                    {"KX3310Programmer", KX3310_PROGRAMMER_BINARY}};
    for (const auto& program : programs) {
        for (const char* flag : {"--help", "-h"}) {
            // Names the program and the flag in each failure message, as the same checks run for
            // four combinations.
            SCOPED_TRACE(std::string(program.name) + " " + flag);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            p.setProcessEnvironment(env);
            p.start(QString::fromLocal8Bit(program.binary), {QString::fromLatin1(flag)});
            // A program that opens its window instead of answering would not end by itself; after
            // 30 s the assertion ends the test, and the remaining combinations are not run.
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0);
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            EXPECT_TRUE(out.startsWith(QStringLiteral("Usage: ") + QLatin1String(program.name)))
                << out.toStdString();
            for (const char* named : {"--version", "--help", "KELVO_SIMULATOR=FILE", "Simulator"})
                EXPECT_TRUE(out.contains(QLatin1String(named))) << named << "\n"
                                                                << out.toStdString();
            // Qt reports a display it can't open on standard error, so the usage has to be printed
            // before the program gets that far.
            EXPECT_TRUE(p.readAllStandardError().isEmpty());
        }
    }
}
