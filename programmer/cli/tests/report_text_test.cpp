// How the text report words counts and outcomes: one byte is "1 byte", a write that found every
// image in flash says it sent nothing, the gang's table counts the bytes of every attempt, a
// board started by --after reboot says so, and -v shows each step of the work.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

using namespace bootloader;

namespace {

// The expected lines below spell this name out as "SIM-TEXT", so a change here has to be made in
// each of them too.
const QString PORT = QStringLiteral("SIM-TEXT");

// Empty parts are dropped, so the newline that ends the output adds no entry: last() is the last
// line with text, and blank lines don't shift an index.
QStringList lines_of(const QString& text) {
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class ReportText : public CliFixture {
protected:
    // Returns the argument that write takes, the file's path with the address appended. The
    // address is fixed, so a test that needs a second image in one write builds that argument
    // itself at 0x08010000.
    QString image(const char* name, int size, int seed) {
        return file(QLatin1String(name), pattern(size, seed)) + QStringLiteral("@0x08000000");
    }
    // `args` is a copy, so the port is appended without touching the caller's list, and a test can
    // reuse its arguments for another run.
    CliRun on(const QString& port, QStringList args) {
        return run(args << QStringLiteral("--port") << port);
    }
};

// The cases share one chip and run in order. By the second, the byte is already in flash, and
// --full makes the write happen again; without it the report would say unchanged.
TEST_F(ReportText, OneByteIsOneByte) {
    add_chip(PORT);
    const QString one = image("one.bin", 1, 1);
    const QString out = dir.filePath(QStringLiteral("back.bin"));
    const struct {
        QStringList args;
        // A part of the output that stops before the time or path, which differ from run to run.
        const char* says;
    } cases[] = {
        {{QStringLiteral("write"), one}, "one.bin at 0x08000000 1 byte written and verified"},
        {{QStringLiteral("write"), QStringLiteral("--full"), one},
         "SIM-TEXT: OK, 1 image written and verified, 1 byte in "},
        {{QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("1"),
          QStringLiteral("-o"), out},
         "SIM-TEXT: OK, 1 byte read from 0x08000000 into "},
        {{QStringLiteral("otp"), QStringLiteral("read"), QStringLiteral("0"), QStringLiteral("1"),
          QStringLiteral("-o"), out},
         "SIM-TEXT: OK, 1 byte of OTP from 0x00000000 into "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const CliRun r = on(PORT, c.args);
        ASSERT_EQ(r.code, exit_code::OK) << r;
        EXPECT_TRUE(r.out.contains(QLatin1String(c.says))) << r;
        // The leading space matters: "11 bytes" contains "1 bytes" but not " 1 bytes".
        EXPECT_FALSE(r.out.contains(QStringLiteral(" 1 bytes"))) << r;
    }
}

TEST_F(ReportText, AWriteThatFindsEveryImageInFlashSaysItSentNothing) {
    auto chip = add_chip(PORT);
    // 3000 bytes from 0x08000000 end at 0x08000BB8, well below the second image at 0x08010000, so
    // neither write disturbs the other.
    const QString a = image("a.bin", 3000, 2);
    const QString b =
        file(QStringLiteral("b.bin"), pattern(2000, 3)) + QStringLiteral("@0x08010000");
    ASSERT_EQ(on(PORT, {QStringLiteral("write"), a, b}).code, exit_code::OK);
    // Without this, the count of CMD_FLASH below would include the first write's commands and
    // could not be 0.
    chip->clear_log();

    const CliRun again = on(PORT, {QStringLiteral("write"), a, b});
    ASSERT_EQ(again.code, exit_code::OK) << again;
    EXPECT_TRUE(
        again.out.contains(QStringLiteral("SIM-TEXT: OK, 2 images unchanged, 0 bytes sent in ")))
        << again;
    EXPECT_FALSE(again.out.contains(QStringLiteral("written and verified"))) << again;
    // Checks the claim of the report against what the chip received.
    EXPECT_EQ(chip->received_commands().count(CMD_FLASH), 0);

    // One image changed: written, not unchanged.
    const QString b2 =
        file(QStringLiteral("b2.bin"), pattern(2000, 4)) + QStringLiteral("@0x08010000");
    // Only the second image differs from flash, by its seed, yet the result line counts both as
    // written: unchanged is said only when it holds for every image.
    const CliRun changed = on(PORT, {QStringLiteral("write"), a, b2});
    ASSERT_EQ(changed.code, exit_code::OK) << changed;
    EXPECT_TRUE(
        changed.out.contains(QStringLiteral("SIM-TEXT: OK, 2 images written and verified, ")))
        << changed;
    EXPECT_FALSE(changed.out.contains(QStringLiteral("unchanged, 0 bytes sent"))) << changed;
}

// The first attempt writes the whole image and loses the answer of its check; the retry writes it
// whole again (--full): the table says both attempts' bytes, twice the image.
TEST_F(ReportText, TheGangTableCountsTheBytesOfEveryAttempt) {
    const QString a = QStringLiteral("SIM-RETRY");
    const QString b = QStringLiteral("SIM-PLAIN");
    // The fault must not hit the second check as well: --retries 1 leaves a single further
    // attempt, and the run has to end OK.
    add_chip(a)->add_fault(fault_on(CMD_VERIFY, ResponseFault::bad_crc));
    add_chip(b);
    const CliRun r = run({QStringLiteral("write"), QStringLiteral("--full"),
                          image("g.bin", 4096, 5), QStringLiteral("--retries"), QStringLiteral("1"),
                          QStringLiteral("--port"), a, QStringLiteral("--port"), b});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("retrying from the reset (attempt 2)"))) << r;
    QString retried;
    QString plain;
    for (const QString& l : lines_of(r.out)) {
        // The space after the name picks the table's row; the board's own line has a colon there.
        // simplified() then folds the column padding to single spaces, so the expected text
        // doesn't depend on column widths.
        if (l.startsWith(a + QLatin1Char(' ')))
            retried = l.simplified();
        if (l.startsWith(b + QLatin1Char(' ')))
            plain = l.simplified();
    }
    // Two attempts of 4096 bytes make 8192, which is 200.0 % of the image; the board without a
    // fault stays at 4096 and 100.0 %.
    EXPECT_TRUE(retried.startsWith(QStringLiteral("SIM-RETRY KX3310SIM001 8192 200.0 % "))) << r;
    EXPECT_TRUE(plain.contains(QStringLiteral(" 4096 100.0 % "))) << r;
    // The board's own line and the JSON stay with the attempt that succeeded.
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("SIM-RETRY: OK, 1 image written and verified, 4 KiB in ")))
        << r;
}

TEST_F(ReportText, AfterRebootSaysTheBoardWasStarted) {
    auto chip = add_chip(PORT);
    const QString a = image("r.bin", 600, 6);
    const QStringList reboot{QStringLiteral("--after"), QStringLiteral("reboot")};
    const CliRun ok = on(PORT, QStringList{QStringLiteral("write"), a} + reboot);
    ASSERT_EQ(ok.code, exit_code::OK) << ok;
    const QStringList lines = lines_of(ok.out);
    // last() needs a list that isn't empty, so this check has to stop the test first.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QStringLiteral("SIM-TEXT: started the application")) << ok;

    const CliRun stays = on(PORT, {QStringLiteral("write"), a});
    EXPECT_FALSE(stays.out.contains(QStringLiteral("started"))) << stays;

    // Status 1 answers every check from here on, so the write can't succeed. Even with --after
    // reboot, a failed write must not claim that the board was started.
    chip->add_fault(status_on(CMD_VERIFY, 1, 0, FOREVER));
    const CliRun bad =
        on(PORT, QStringList{QStringLiteral("write"), QStringLiteral("--full"), a} + reboot);
    EXPECT_EQ(bad.code, exit_code::VERIFY_FAILED) << bad;
    EXPECT_FALSE(bad.out.contains(QStringLiteral("started"))) << bad;
}

TEST_F(ReportText, VerboseShowsEachStepInOrder) {
    add_chip(PORT);
    const QString a = image("v.bin", 2048, 7);
    // The steps name the image by its full path without the address, so it can't be taken from
    // `a`, which ends in "@0x08000000".
    const QString name = dir.filePath(QStringLiteral("v.bin"));
    // This run also leaves the image in flash, which is why the verbose run below needs --full to
    // show the erase and write steps.
    const CliRun quiet =
        on(PORT, {QStringLiteral("write"), a, QStringLiteral("--baud"), QStringLiteral("460800")});
    ASSERT_EQ(quiet.code, exit_code::OK) << quiet;
    EXPECT_FALSE(quiet.out.contains(QStringLiteral(": connect: "))) << quiet;

    const CliRun r =
        on(PORT, {QStringLiteral("write"), a, QStringLiteral("--baud"), QStringLiteral("460800"),
                  QStringLiteral("-v"), QStringLiteral("--full")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QStringList expected{
        QStringLiteral("SIM-TEXT: connect: reset default (D1 R1 w100 R0 w100 D0), sync from "
                       "921600 baud"),
        QStringLiteral("SIM-TEXT: rate: 460800 baud"),
        QStringLiteral("SIM-TEXT: identify: serial number, bootloader and flash size"),
        QStringLiteral("SIM-TEXT: connected, serial KX3310SIM001, flash 256 KiB"),
        QStringLiteral("SIM-TEXT: write %1 at 0x08000000, 2 KiB").arg(name),
        QStringLiteral("SIM-TEXT: %1 at 0x08000000 erased").arg(name),
        QStringLiteral("SIM-TEXT: %1 at 0x08000000 2 KiB written and verified").arg(name),
        QStringLiteral("SIM-TEXT: finish: back to 921600 baud, port closed"),
    };
    const QStringList lines = lines_of(r.out);
    // One line more than the steps, for the result line that is read by index below.
    ASSERT_GE(lines.size(), expected.size() + 1) << r;
    // Joined and compared as one text, so a missing, extra or misplaced step fails, and the
    // failure prints both lists.
    EXPECT_EQ(lines.mid(0, expected.size()).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_TRUE(lines[expected.size()].startsWith(QStringLiteral("SIM-TEXT: OK, "))) << r;

    // No --baud here, unlike above, so no rate step is expected. 0x800 is 2048 bytes, reported as
    // 2 KiB.
    const CliRun erase = on(PORT, {QStringLiteral("erase"), QStringLiteral("0x08000000"),
                                   QStringLiteral("0x800"), QStringLiteral("--verbose")});
    ASSERT_EQ(erase.code, exit_code::OK) << erase;
    EXPECT_TRUE(
        lines_of(erase.out).contains(QStringLiteral("SIM-TEXT: erase: 2 KiB from 0x08000000")))
        << erase;
    // The default rate is no step of its own.
    EXPECT_FALSE(erase.out.contains(QStringLiteral(": rate: "))) << erase;

    for (const char* other : {"--json", "--quiet"}) {
        SCOPED_TRACE(other);
        const CliRun refused =
            on(PORT, {QStringLiteral("info"), QStringLiteral("-v"), QLatin1String(other)});
        EXPECT_EQ(refused.code, exit_code::USAGE) << refused;
        // Either stream will do: the test fixes the wording and the exit code, not where the
        // message goes.
        EXPECT_TRUE(refused.err.contains(QStringLiteral("don't go together")) ||
                    refused.out.contains(QStringLiteral("don't go together")))
            << refused;
    }
}
