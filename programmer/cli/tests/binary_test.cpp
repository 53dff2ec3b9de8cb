// The kelvo-flash program itself, as a script runs it: a process of its own, no display, the demo
// port named by KELVO_SIMULATOR.

#include "cli/exit_codes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Finished {
    int code = -1;
    QString out;
    QString err;
};

Finished kelvo_flash(const QStringList& args, const QString& simulator_file) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("KELVO_SIMULATOR"), simulator_file);
    env.insert(QStringLiteral("KELVO_SIMULATOR_VIRTUAL_TIME"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVO_FLASH_BINARY), args);
    Finished f;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "kelvo-flash did not end within 60 s: "
                      << args.join(QLatin1Char(' ')).toStdString();
        return f;
    }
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
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7 + 3);
    const QString image_file = dir.filePath(QStringLiteral("app.bin"));
    {
        QFile f(image_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    const Finished ports = kelvo_flash({QStringLiteral("list-ports")}, flash_file);
    EXPECT_EQ(ports.code, exit_code::OK) << ports.err.toStdString();
    EXPECT_TRUE(ports.out.split(QLatin1Char('\n')).contains(QStringLiteral("Simulator")));

    const Finished w =
        kelvo_flash({QStringLiteral("write"), QStringLiteral("--port"), QStringLiteral("Simulator"),
                     QStringLiteral("--json"), image_file + QStringLiteral("@0x08000400")},
                    flash_file);
    ASSERT_EQ(w.code, exit_code::OK) << w.err.toStdString();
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
    EXPECT_TRUE(v.err.contains(QStringLiteral("send Packed Value : b'fe010000bfd43f46ef'")));
    EXPECT_FALSE(v.out.contains(QStringLiteral("Packed Value")));
}

TEST(Binary, UsageErrorExitsWithItsCode) {
    QTemporaryDir dir;
    const Finished f =
        kelvo_flash({QStringLiteral("write")}, dir.filePath(QStringLiteral("f.bin")));
    EXPECT_EQ(f.code, exit_code::USAGE);
    EXPECT_TRUE(f.err.startsWith(QStringLiteral("kelvo-flash: "))) << f.err.toStdString();
}

// Every program says which version and which source revision it is, without a display and
// without touching a port. The revision is git's, read by the build; the oracle here is git too.
TEST(Binary, EveryProgramNamesItsVersionAndRevision) {
    QProcess git;
    git.setWorkingDirectory(QStringLiteral(KELVO_SOURCE_DIR));
    git.start(QStringLiteral("git"),
              {QStringLiteral("rev-parse"), QStringLiteral("--short=12"), QStringLiteral("HEAD")});
    const bool have_git = git.waitForFinished(10000) && git.exitCode() == 0;
    const QString head = QString::fromLatin1(git.readAllStandardOutput()).trimmed();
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
        const QString expected_start =
            QLatin1String(program.name) + QStringLiteral(" " KELVO_PROJECT_VERSION " (revision ");
        EXPECT_TRUE(out.startsWith(expected_start)) << out.toStdString();
        if (have_git) {
            EXPECT_TRUE(out.contains(QStringLiteral("(revision ") + head)) << out.toStdString();
        }
    }
}
