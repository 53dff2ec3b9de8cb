// The bootloader's one-shot commands on the command line (otp, sn, version, reboot, jump, reg):
// what reaches the chip, what comes back in JSON, and the exit codes.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QJsonArray>

using namespace bootloader;

namespace {

// Each test runs the command line against one simulated chip, registered under PORT in SetUp(),
// and checks both ends: the exit code and events of the run, and the chip's registers, OTP bytes
// and received commands. json() turns a command written as plain text into a run with JSON output,
// and reply() picks the expected event out of it. The chip lives as long as the test, so what one
// run leaves in it is what the next run finds, and the order of the runs within a test matters.
const QString PORT = QStringLiteral("SIM-PROTO");

// Splits at spaces without regard to quotes, so an argument holding a space, such as a file path
// might, can't go through here; tests with paths build their list themselves.
QStringList words(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class ProtocolCommands : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        chip = add_chip(PORT);
    }
    CliRun json(const char* command) {
        return run(words(command) +
                   QStringList{QStringLiteral("--json"), QStringLiteral("--port"), PORT});
    }
    // The one reply event of a run, with the name given.
    static QJsonObject reply(const CliRun& r, const char* name) {
        const QVector<QJsonObject> list = r.events(QLatin1String(name));
        EXPECT_EQ(list.size(), 1) << r;
        // EXPECT doesn't stop the helper, and value(0) of an empty list is an empty object, so a
        // missing event shows as a failed comparison in the caller instead of a crash.
        return list.value(0);
    }
    std::shared_ptr<SimulatedChip> chip;
};

TEST_F(ProtocolCommands, ReadingCommandsReportWhatTheChipAnswers) {
    chip->set_reg(0x40002000, 0xCAFEF00D);
    // serial_hex is the serial's characters as bytes: K is 4b, X is 58, 3 is 33. The last row
    // reads an address this test doesn't set, so it depends on the simulated chip's default.
    const struct {
        const char* command;
        const char* event;
        const char* key;
        const char* value;
    } cases[] = {
        {"sn", "serial", "serial", "KX3310SIM001"},
        {"sn", "serial", "serial_hex", "4b583333313053494d303031"},
        {"version", "version", "bootloader_version", "0x00010000"},
        {"reg read 0x40002000", "register", "value", "0xCAFEF00D"},
        {"reg read 0x10002010", "register", "value", "0x00000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CliRun r = json(c.command);
        ASSERT_EQ(r.code, exit_code::OK) << r;
        EXPECT_EQ(reply(r, c.event).value(QLatin1String(c.key)).toString(), QLatin1String(c.value));
    }
}

TEST_F(ProtocolCommands, WritingCommandsReachTheChip) {
    CliRun r = json("reg write 0x40002004 0x1234");
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(chip->reg(0x40002004), 0x1234u);
    r = json("reboot 2");
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(reply(r, "rebooted").value(QStringLiteral("mode")).toInt(), 2);
    EXPECT_TRUE(chip->bootloader_running());
    r = json("jump 0x08000000");
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_FALSE(chip->bootloader_running());
    // The jump above left the bootloader stopped, so this run starts from a chip that is running
    // other code.
    r = json("reboot");
    ASSERT_EQ(r.code, exit_code::OK) << r; // the reset brings the bootloader back first
    EXPECT_FALSE(chip->bootloader_running());
    // "reboot 2" and the plain "reboot" account for the two; the jump must not add one.
    EXPECT_EQ(chip->received_commands().count(CMD_REBOOT), 2);
}

TEST_F(ProtocolCommands, OtpWriteNeedsYesAndReadsBack) {
    CliRun r = json("otp write 0x10 a5:5a");
    EXPECT_EQ(r.code, exit_code::USAGE) << r;
    EXPECT_TRUE(chip->received_commands().isEmpty());
    r = json("otp write --yes 0x10 a55a0f");
    ASSERT_EQ(r.code, exit_code::OK) << r;
    // One byte more on each side of the three written, 0x0F to 0x13: the neighbours still read ff,
    // so nothing spilled over.
    EXPECT_EQ(chip->otp().mid(0x0F, 5), QByteArray::fromHex("ffa55a0fff"));
    r = json("otp read 0x0f 5");
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(reply(r, "otp").value(QStringLiteral("data")).toString(),
              QStringLiteral("ffa55a0fff"));
    // From a file, and larger than one answer carries.
    const QByteArray bytes = pattern(700, 5);
    // Built as a list because the file's path comes from the fixture.
    r = run({QStringLiteral("otp"), QStringLiteral("write"), QStringLiteral("--yes"),
             QStringLiteral("0x100"), file(QStringLiteral("otp.bin"), bytes),
             QStringLiteral("--port"), PORT});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(chip->otp().mid(0x100, 700), bytes);
    const QString out = dir.filePath(QStringLiteral("otp-read.bin"));
    r = run({QStringLiteral("otp"), QStringLiteral("read"), QStringLiteral("0x100"),
             QStringLiteral("700"), QStringLiteral("-o"), out, QStringLiteral("--port"), PORT});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(content(out), bytes);
}

// 0x5a has programmed zeros that 0xff would need back: the chip refuses, the run says so, and the
// area keeps what it had.
TEST_F(ProtocolCommands, OtpWriteThatWouldSetAProgrammedBitIsRefused) {
    ASSERT_EQ(json("otp write --yes 0x20 5a").code, exit_code::OK);
    // Starts one byte early: the first ff falls on a blank byte and the second on the 5a at 0x20,
    // so one bad byte has to refuse the write.
    const CliRun r = json("otp write --yes 0x1f ffff");
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    EXPECT_EQ(r.events(QStringLiteral("failed")).value(0).value(QStringLiteral("error")).toString(),
              QStringLiteral("Write_otp error"));
    EXPECT_EQ(chip->otp().mid(0x1F, 2), QByteArray::fromHex("ff5a"));
}

TEST_F(ProtocolCommands, RefusalsAndBadArgumentsHaveTheirExitCodes) {
    // The REFUSED rows carry the error text expected in the "failed" event. The USAGE rows cover a
    // missing or surplus argument, a number too large, an odd count of hex digits, and digits that
    // aren't hex.
    const struct {
        const char* command;
        int code;
        const char* error; // nullptr: not looked at
    } cases[] = {
        {"reg read 0x40000002", exit_code::REFUSED, "Read_reg error"},
        {"reg write 0x08000000 1", exit_code::REFUSED, "Write_reg error"},
        {"otp read 0x3f0 0x20", exit_code::REFUSED, "Read_otp error"},
        {"reboot 256", exit_code::USAGE, nullptr},
        {"jump", exit_code::USAGE, nullptr},
        {"reg read", exit_code::USAGE, nullptr},
        {"reg write 0x40000000", exit_code::USAGE, nullptr},
        {"reg", exit_code::USAGE, nullptr},
        {"otp write --yes 0 abc", exit_code::USAGE, nullptr},
        {"otp write --yes 0 zz", exit_code::USAGE, nullptr},
        {"sn 1", exit_code::USAGE, nullptr},
        {"version --yes", exit_code::USAGE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CliRun r = json(c.command);
        EXPECT_EQ(r.code, c.code) << r;
        if (c.error) {
            EXPECT_EQ(r.events(QStringLiteral("failed"))
                          .value(0)
                          .value(QStringLiteral("error"))
                          .toString(),
                      QLatin1String(c.error));
        }
    }
}

TEST_F(ProtocolCommands, TextOutputIsOneLinePerResult) {
    CliRun r = run({QStringLiteral("sn"), QStringLiteral("--port"), PORT});
    // Compared whole, so a single extra line on standard output fails the test.
    EXPECT_EQ(r.out,
              PORT + QStringLiteral(": serial KX3310SIM001\n") + PORT + QStringLiteral(": OK\n"));
    chip->set_reg(0x40000010, 7);
    r = run({QStringLiteral("reg"), QStringLiteral("read"), QStringLiteral("0x40000010"),
             QStringLiteral("--port"), PORT});
    EXPECT_TRUE(r.out.startsWith(PORT + QStringLiteral(": 0x40000010 = 0x00000007\n"))) << r;
    r = run({QStringLiteral("otp"), QStringLiteral("read"), QStringLiteral("0"),
             QStringLiteral("18"), QStringLiteral("--port"), PORT});
    // 18 bytes make one full row of 16 and a second at 0x10 with the last two.
    EXPECT_TRUE(r.out.contains(PORT + QStringLiteral(": 0x00000010  ff ff "))) << r;
}
