// kelvo-flash, the real program, against kelvo-chipsim processes over pseudo-terminals: one board
// without a reset, and four boards at once with one failing in the middle of its write.

#include "chipsim_process.h"
#include "kelvo_loader.h"
#include "random_bytes.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <array>

namespace {

// The two gang tests expect this code although three of their four boards succeed: one refused
// board decides how the whole run ends.
constexpr int REFUSED_EXIT_CODE = 7; // a chip refused a command; see the program's exit codes

// The code stays -1 when the program never started or did not end normally. No test here expects
// -1, so neither case can pass for a result.
struct FlashRun {
    int code = -1;
    QString out;
    QString err;
};

// Lets a failed expectation end in `<< run` and print the exit code with both outputs, which is
// often the only trace of what the program did.
std::ostream& operator<<(std::ostream& os, const FlashRun& run) {
    return os << "exit " << run.code << "\n--- out\n"
              << run.out.toStdString() << "--- err\n"
              << run.err.toStdString();
}

// Each test starts a chip, takes the port that start() returns, hands it to flash() and then
// compares the chip's flash file or the program's output. The files of a test live in its own
// temporary directory, so no flash content carries over from one test to another.
class CliOverPty : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here, or in the set-up of the derived fixture, keeps the test body from
        // running.
        ASSERT_TRUE(dir.isValid());
        // The meeting point for the modem lines: flash() names this directory to the program and
        // the tests name the same one to the chips. Change the name in all those places together.
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lines")));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // A file that can't be opened reads as empty, so a missing file shows up as a mismatch with
    // the expected bytes and not as an error of its own.
    static QByteArray file(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString write_file(const QString& name, const QByteArray& bytes) {
        return write_test_file(dir, name, bytes);
    }

    // Runs kelvo-flash to its end (bounded). With `modem_lines` it runs with the shim and reaches
    // the chips' lines; without, it has a bare pseudo-terminal's (none).
    // `working_dir`, when given, is where kelvo-flash runs and finds its settings files (the
    // user's under working_dir/config-home).
    FlashRun flash(const QStringList& arguments, bool modem_lines, int timeout_ms = 60000,
                   const QString& working_dir = {}) {
        QProcess process;
        // A copy of the test's own environment. An LD_PRELOAD set for the tests is passed on with
        // it, and flash() itself never sets one: with `modem_lines` it only adds the socket
        // directory.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!working_dir.isEmpty()) {
            process.setWorkingDirectory(working_dir);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                               working_dir + QStringLiteral("/config-home"));
        }
        if (modem_lines)
            environment.insert(QStringLiteral("KELVO_MODEM_SOCKET_DIR"),
                               path(QStringLiteral("lines")));
        else
            environment.remove(QStringLiteral("LD_PRELOAD"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(KELVO_FLASH_BINARY), arguments);
        FlashRun run;
        // ADD_FAILURE and a return, since the ASSERT macros can't be used in a function that
        // returns a value. The caller gets code -1 and so fails its own check too.
        if (!process.waitForStarted(5000)) {
            ADD_FAILURE() << "kelvo-flash did not start: " << process.errorString().toStdString();
            return run;
        }
        // The process object collects the output while it waits, so a talkative run doesn't block
        // on a full pipe before it ends.
        if (!process.waitForFinished(timeout_ms)) {
            ADD_FAILURE() << "kelvo-flash did not end within " << timeout_ms / 1000 << " s";
            // The kill is followed by a second wait so that the process is gone before its output
            // is read and the object is destroyed. What it printed up to then still reaches the
            // caller.
            process.kill();
            process.waitForFinished(5000);
        }
        // The exit code means something only after a normal end; a crash or the kill above gives
        // -1.
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    QTemporaryDir dir;
};

TEST_F(CliOverPty, WritesAndVerifiesWithoutTouchingTheModemLines) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    // An odd length that is no multiple of 512: 24 chunks of 512 bytes and 57 bytes over, so the
    // short last chunk is covered too.
    const QByteArray image = random_bytes(12345, 7);
    const FlashRun run =
        flash({QStringLiteral("write"),
               write_file(QStringLiteral("a.bin"), image) + QStringLiteral("@0x08004000"),
               QStringLiteral("--port"), port, QStringLiteral("--before"),
               QStringLiteral("no-reset"), QStringLiteral("--baud"), QStringLiteral("1500000")},
              false);
    EXPECT_EQ(run.code, 0) << run;
    // Read while the chip still runs, so this relies on the simulator keeping the file up to date
    // as it is written to.
    const QByteArray content = file(path(QStringLiteral("flash.bin")));
    // The file starts at address 0x08000000, so the image written to 0x08004000 is found at offset
    // 0x4000. The 16 KiB below it must still read as erased.
    EXPECT_EQ(content.mid(0x4000, image.size()), image);
    EXPECT_EQ(content.left(0x4000), QByteArray(0x4000, '\xFF'));
    chip.stop();
    // This word in the simulator's error output fails the test even when the run ended with 0 and
    // the bytes are right.
    EXPECT_FALSE(chip.error_output().contains(QStringLiteral("breach")))
        << chip.error_output().toStdString();
}

// A board whose boot pin is strapped, over a real serial path: a run at another rate leaves the
// chip where the next run looks, and a chip someone else left at another rate is found there.
TEST_F(CliOverPty, NoBoardIsStrandedAtAnotherRate) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin")),
                                     QStringLiteral("--no-pacing")});
    ASSERT_FALSE(port.isEmpty());
    const QStringList no_reset{QStringLiteral("--port"), port, QStringLiteral("--before"),
                               QStringLiteral("no-reset")};
    const QByteArray image = random_bytes(3000, 23);
    const FlashRun write = flash(
        QStringList{QStringLiteral("write"),
                    write_file(QStringLiteral("s.bin"), image) + QStringLiteral("@0x08001000"),
                    QStringLiteral("--baud"), QStringLiteral("460800")} +
            no_reset,
        false);
    EXPECT_EQ(write.code, 0) << write;
    // No --baud here: the run tries its default rate first, the 921600 named in the message
    // further down. Without the "found the chip" line, the chip was already waiting there after
    // the write at 460800.
    const FlashRun info = flash(QStringList{QStringLiteral("info")} + no_reset, false);
    EXPECT_EQ(info.code, 0) << info;
    EXPECT_FALSE(info.out.contains(QStringLiteral("found the chip"))) << info;

    {
        // Someone else's session: switched to 460800, closed, never switched back.
        KelvoLoader other(port);
        other.connect(bootloader::DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
        other.set_baudrate(460800);
        // Closes the port but sends the chip nothing more, so it stays at 460800 for the next run
        // to find.
        other.ser().close();
    }
    const FlashRun found = flash(QStringList{QStringLiteral("sn")} + no_reset, false);
    EXPECT_EQ(found.code, 0) << found;
    EXPECT_TRUE(found.out.contains(
        port + QStringLiteral(": no answer at 921600 baud; found the chip at 460800 baud")))
        << found;
    // The run before found the chip at 460800; this one must meet it at the default rate again,
    // which shows that a search also puts the chip back.
    const FlashRun again = flash(QStringList{QStringLiteral("info")} + no_reset, false);
    EXPECT_EQ(again.code, 0) << again;
    EXPECT_FALSE(again.out.contains(QStringLiteral("found the chip"))) << again;
    chip.stop();
    EXPECT_FALSE(chip.error_output().contains(QStringLiteral("breach")))
        << chip.error_output().toStdString();
}

// A pseudo-terminal has no modem lines: a reset through them is refused with the way out. A
// device that is no terminal at all says so.
TEST_F(CliOverPty, APortWithoutModemLinesPointsAtNoReset) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    // No --before, so the program tries its usual reset, which needs lines that a bare
    // pseudo-terminal doesn't have.
    const FlashRun pty = flash({QStringLiteral("info"), QStringLiteral("--port"), port}, false);
    EXPECT_EQ(pty.code, 4) << pty;
    // The whole error output is compared, so one more line, or a changed word, fails the test.
    EXPECT_EQ(pty.err,
              port + QStringLiteral(": the port refuses the modem lines (Inappropriate ioctl for "
                                    "device), so it can't reset the chip into its "
                                    "bootloader; a board whose boot pin is strapped is "
                                    "reached with --before no-reset\n"))
        << pty;
    // With no-reset the modem lines are left out of it, so the refusal must come from the check
    // that the device is a terminal.
    const FlashRun null =
        flash({QStringLiteral("info"), QStringLiteral("--port"), QStringLiteral("/dev/null"),
               QStringLiteral("--before"), QStringLiteral("no-reset")},
              false);
    EXPECT_EQ(null.code, 4) << null;
    EXPECT_EQ(null.err,
              QStringLiteral("/dev/null: not a serial port (Inappropriate ioctl for device)\n"))
        << null;
}

// The whole 256 KiB flash of random bytes, word by word through the real serial path, unpaced.
TEST_F(CliOverPty, ReadsTheWholeFlashBack) {
    // 0x40000 bytes are 262144, which at 4 bytes a word makes the 65536 round trips that the
    // timeout below allows for.
    const QByteArray content = random_bytes(0x40000, 19);
    const QString flash_path = write_file(QStringLiteral("flash.bin"), content);
    ChipsimProcess chip;
    const QString port =
        chip.start({QStringLiteral("--flash"), flash_path, QStringLiteral("--no-pacing")});
    ASSERT_FALSE(port.isEmpty());
    const QString out = path(QStringLiteral("read.bin"));
    const FlashRun run = flash(
        {QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("0x40000"),
         QStringLiteral("-o"), out, QStringLiteral("--port"), port, QStringLiteral("--before"),
         QStringLiteral("no-reset"), QStringLiteral("--baud"), QStringLiteral("1500000")},
        false, 300000); // 65536 round trips: far slower under the sanitizers
    EXPECT_EQ(run.code, 0) << run;
    // A plain comparison, so that a failure prints this one sentence and not two dumps of 256 KiB.
    EXPECT_TRUE(file(out) == content) << "the file read differs from the chip's flash";
    chip.stop();
    EXPECT_FALSE(chip.error_output().contains(QStringLiteral("breach")))
        << chip.error_output().toStdString();
}

// A written reset and a preset, played through the real port's modem lines (the shim carries them
// to kelvo-chipsim): the chip, running its application, comes up in its boot loader only for a
// sequence that selects it.
TEST_F(CliOverPty, ResetSequencesReachTheChipThroughTheModemLines) {
    // Code 0 means the chip answered as a boot loader, 5 that it did not. The two failing cases
    // show that the success of the first comes from its sequence and not from a chip that would
    // answer anyway.
    const struct {
        const char* before;
        int code;
    } cases[] = {{"D1 R1 w20 R0 w20 D0", 0}, {"swapped", 5}, {"no-reset", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // A new chip for each case, started in its application: one that an earlier case had
        // brought into the boot loader would answer the next case whatever its reset did.
        ChipsimProcess chip;
        const QString port =
            chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin")),
                        QStringLiteral("--in-application"), QStringLiteral("--modem-socket-dir"),
                        path(QStringLiteral("lines"))});
        ASSERT_FALSE(port.isEmpty());
        // One attempt with a short timeout, as two of the three cases are meant to get no answer
        // and would otherwise wait through the default tries.
        const FlashRun run =
            flash({QStringLiteral("sn"), QStringLiteral("--port"), port, QStringLiteral("--before"),
                   QString::fromLatin1(c.before), QStringLiteral("--connect-attempts"),
                   QStringLiteral("1"), QStringLiteral("--connect-timeout"), QStringLiteral("300")},
                  true);
        EXPECT_EQ(run.code, c.code) << run;
        chip.stop();
    }
}

// The port and the reset from a project's kelvo.ini, the user's file giving a rate the project
// file overrides: a run with no options at all reaches the board.
TEST_F(CliOverPty, SettingsFilesNameThePortAndTheReset) {
    ChipsimProcess chip;
    const QString port = chip.start({QStringLiteral("--flash"), path(QStringLiteral("flash.bin"))});
    ASSERT_FALSE(port.isEmpty());
    // The program runs in project/sub while kelvo.ini lies one level up, so the file is found only
    // by looking in the parent directory as well.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("project/sub")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("project/sub/config-home/kelvo")));
    // Contradicts the project's file on both the reset and the rate, so the test shows which of
    // the two wins.
    write_file(QStringLiteral("project/sub/config-home/kelvo/kelvo-flash.ini"),
               "reset = default\nrate = 115200\n");
    // The rate has to stay on the third line: the check of the config output below expects
    // "kelvo.ini:3" as its origin.
    write_file(QStringLiteral("project/kelvo.ini"),
               ("port = " + port.toUtf8() + "\nreset = no-reset\nrate = 460800\n"));
    const QByteArray image = random_bytes(2000, 31);
    const QString image_file = write_file(QStringLiteral("i.bin"), image);
    const FlashRun run =
        flash({QStringLiteral("write"), image_file + QStringLiteral("@0x08000000")}, false, 60000,
              path(QStringLiteral("project/sub")));
    EXPECT_EQ(run.code, 0) << run;
    EXPECT_EQ(file(path(QStringLiteral("flash.bin"))).left(image.size()), image);
    const FlashRun config =
        flash({QStringLiteral("config")}, false, 60000, path(QStringLiteral("project/sub")));
    EXPECT_TRUE(config.out.contains(QStringLiteral("460800")) &&
                config.out.contains(path(QStringLiteral("project/kelvo.ini:3"))))
        << config;
    chip.stop();
}

// Four chips, one of which refuses in the middle of its write, and the command line that reaches
// them all. The tests only add options to `arguments` and run it, then look at each board by its
// index, which is the same in `chips`, `ports` and the flash files.
class GangOverPty : public CliOverPty {
protected:
    void SetUp() override {
        CliOverPty::SetUp();
        // At 512 bytes a chunk the first image takes 18 chunks (17 * 512 + 296), so a refusal
        // after six falls well inside it. The second takes two.
        images = {random_bytes(9000, 11), random_bytes(700, 12)};
        arguments = QStringList{
            QStringLiteral("write"),
            write_file(QStringLiteral("g1.bin"), images[0]) + QStringLiteral("@0x08000000"),
            write_file(QStringLiteral("g2.bin"), images[1]) + QStringLiteral("@0x08020000"),
            QStringLiteral("--baud"), QStringLiteral("1500000")};
        for (int i = 0; i < 4; ++i) {
            QStringList options = {QStringLiteral("--flash"), flash_file(i),
                                   QStringLiteral("--modem-socket-dir"),
                                   path(QStringLiteral("lines"))};
            // Six chunks are taken before the refusal, as the JSON test checks in the flash file.
            // The serial number has a space in it, which the table test has to allow for.
            if (i == failing)
                options << QStringLiteral("--refuse") << QStringLiteral("flash:6:forever")
                        << QStringLiteral("--serial") << QStringLiteral("FAILING BOARD");
            // The port is known only once the chip has started, so the --port options are added
            // here, in board order; the summary is expected in that order too.
            ports[i] = chips[i].start(options);
            ASSERT_FALSE(ports[i].isEmpty());
            arguments << QStringLiteral("--port") << ports[i];
        }
    }
    QString flash_file(int board) const { return path(QStringLiteral("flash%1.bin").arg(board)); }
    // Checks both images at their offsets, 0 and 0x20000. The trace names the board, since every
    // caller runs this in a loop.
    void expect_written(int board) {
        SCOPED_TRACE(board);
        const QByteArray content = file(flash_file(board));
        EXPECT_EQ(content.left(images[0].size()), images[0]);
        EXPECT_EQ(content.mid(0x20000, images[1].size()), images[1]);
    }

    // Neither the first nor the last board, so there are healthy ones on both sides of it in the
    // list.
    static constexpr int failing = 2;
    // As members they run until the test is over, and they are destroyed before the temporary
    // directory of the base class that holds their files.
    std::array<ChipsimProcess, 4> chips;
    std::array<QString, 4> ports;
    QVector<QByteArray> images;
    QStringList arguments;
};

// Through the shim, so each board is also reset through its own modem lines.
TEST_F(GangOverPty, OneBoardFailingMidWriteLeavesTheOthersWrittenAndVerified) {
    const FlashRun run = flash(arguments + QStringList{QStringLiteral("--json")}, true);
    EXPECT_EQ(run.code, REFUSED_EXIT_CODE) << run;
    for (int board = 0; board < 4; ++board)
        if (board != failing)
            expect_written(board);
    // The failing board got its first six chunks and no more.
    const QByteArray bad = file(flash_file(failing));
    EXPECT_EQ(bad.left(6 * 512), images[0].left(6 * 512));
    // 9000 - 3072 leaves 5928 bytes of the first image that must still be erased.
    EXPECT_EQ(bad.mid(6 * 512, images[0].size() - 6 * 512),
              QByteArray(images[0].size() - 6 * 512, '\xFF'));

    QVector<QJsonObject> failed;
    QJsonArray boards;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Text that doesn't parse gives an empty object, so the assertion below catches broken
        // JSON as well as an empty event.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        ASSERT_FALSE(event.isEmpty()) << "not a JSON object: " << line.toStdString();
        const QString kind = event.value(QStringLiteral("event")).toString();
        // Failures and the summary are kept for the checks after the loop. Any other event must
        // name one of the four ports.
        if (kind == QLatin1String("failed"))
            failed << event;
        else if (kind == QLatin1String("summary"))
            boards = event.value(QStringLiteral("boards")).toArray();
        else
            EXPECT_TRUE(std::find(ports.begin(), ports.end(),
                                  event.value(QStringLiteral("port")).toString()) != ports.end())
                << line.toStdString();
    }
    // Fatal, because the next lines index into the list; the size check on the boards guards its
    // loop in the same way.
    ASSERT_EQ(failed.size(), 1) << run;
    EXPECT_EQ(failed[0].value(QStringLiteral("port")).toString(), ports[failing]);
    EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(), QStringLiteral("Flash error"));
    ASSERT_EQ(boards.size(), 4) << run;
    for (int board = 0; board < 4; ++board) {
        const QJsonObject b = boards[board].toObject();
        EXPECT_EQ(b.value(QStringLiteral("port")).toString(), ports[board]);
        EXPECT_EQ(b.value(QStringLiteral("result")).toString(),
                  board == failing ? QStringLiteral("Flash error") : QStringLiteral("OK"));
    }
}

TEST_F(GangOverPty, TheTableNamesTheFailedBoardAndWhy) {
    const FlashRun run = flash(arguments, true);
    EXPECT_EQ(run.code, REFUSED_EXIT_CODE) << run;
    for (int board = 0; board < 4; ++board) {
        if (board != failing)
            expect_written(board);
        QString row;
        // The space after the port keeps a name such as /dev/pts/1 from matching /dev/pts/10, and
        // passes over lines where a colon follows the port. If several lines match, the last one
        // counts.
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(ports[board] + QLatin1Char(' ')))
                row = line.simplified();
        EXPECT_TRUE(
            row.endsWith(board == failing ? QStringLiteral(" Flash error") : QStringLiteral(" OK")))
            << "row of " << ports[board].toStdString() << ": " << row.toStdString() << "\n"
            << run;
    }
    EXPECT_TRUE(run.err.contains(ports[failing] + QStringLiteral(": Flash error\n"))) << run;

    // Each chip has a serial number of its own: the one it was given, or a fresh one each.
    QSet<QString> serials;
    for (int board = 0; board < 4; ++board) {
        QString row;
        // The port is cut off and the inner spacing kept, so the row now starts with the serial
        // number.
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(ports[board] + QLatin1Char(' ')))
                row = line.mid(ports[board].size()).trimmed();
        // Taking the first word, as is done for the other boards, would give only "FAILING", so
        // this row is compared by its beginning.
        if (board == failing) {
            EXPECT_TRUE(row.startsWith(QStringLiteral("FAILING BOARD "))) << row.toStdString();
            continue;
        }
        const QString serial = row.section(QLatin1Char(' '), 0, 0);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^KX3310[0-9A-F]{6}$")).match(serial).hasMatch())
            << row.toStdString();
        serials.insert(serial);
    }
    // A set drops duplicates: two healthy boards with the same serial number would leave two
    // entries here, not three.
    EXPECT_EQ(serials.size(), 3) << run;
}

} // namespace
