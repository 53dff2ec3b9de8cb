// Boards whose boot pin is strapped are never reset: whatever rate a run leaves the chip at, the
// next --before no-reset run must still find it. The simulated chip stays at the rate it was
// switched to and hears nothing at any other.

#include "cli_fixture.h"

#include "cli/exit_codes.h"
#include "kelvo_loader.h"

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-RATE");
const QString NO_RESET = QStringLiteral("no-reset");

} // namespace

class LinkRate : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        chip = add_chip(PORT);
        image = file(QStringLiteral("app.bin"), pattern(3000, 31)) + QStringLiteral("@0x08002000");
    }
    CliRun no_reset(QStringList arguments, bool json = true) {
        arguments << QStringLiteral("--port") << PORT << QStringLiteral("--before") << NO_RESET;
        if (json)
            arguments << QStringLiteral("--json");
        return run(arguments);
    }
    // Another program's session: switched the chip to `baud`, closed the port, never reset it.
    void leave_chip_at(int baud) {
        KelvoLoader other(PORT);
        other.connect(DEFAULT_CONNECT_TRIES, KelvoLoader::ResetBefore::none);
        other.set_baudrate(baud);
        other.ser().close();
        ASSERT_EQ(chip->baudrate(), baud);
        chip->clear_log();
    }
    // Whether the first request of the run was heard: the chip was where the run looked first.
    bool first_sync_heard() const {
        const QVector<WireRecord> wire = chip->wire_log();
        return !wire.isEmpty() && wire[0].understood && wire[0].host_baud == DEFAULT_BAUD;
    }

    std::shared_ptr<SimulatedChip> chip;
    QString image;
};

TEST_F(LinkRate, ANoResetRunAtAnotherRateLeavesTheChipWhereTheNextRunLooks) {
    const QString rate = QStringLiteral("460800");
    const QStringList sessions[] = {
        {QStringLiteral("write"), image, QStringLiteral("--baud"), rate},
        {QStringLiteral("verify"), image, QStringLiteral("--baud"), rate},
        {QStringLiteral("erase"), QStringLiteral("0x08010000"), QStringLiteral("0x800"),
         QStringLiteral("--baud"), rate},
        {QStringLiteral("read"), QStringLiteral("0x08002000"), QStringLiteral("16"),
         QStringLiteral("-o"), dir.filePath(QStringLiteral("back.bin")), QStringLiteral("--baud"),
         rate},
    };
    for (const QStringList& session : sessions) {
        SCOPED_TRACE(session.join(QLatin1Char(' ')).toStdString());
        chip->clear_log();
        const CliRun first = no_reset(session);
        EXPECT_EQ(first.code, exit_code::OK) << first;
        // The work went at the chosen rate, then the chip was switched back before the close.
        const QVector<WireRecord> wire = chip->wire_log();
        ASSERT_GE(wire.size(), 2);
        EXPECT_EQ(wire.constLast().bytes.mid(0, 2), QByteArray("\xFE\x10"));
        EXPECT_EQ(wire.constLast().host_baud, 460800);
        EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);

        chip->clear_log();
        const CliRun next = no_reset({QStringLiteral("info")});
        EXPECT_EQ(next.code, exit_code::OK) << next;
        EXPECT_TRUE(first_sync_heard());
        EXPECT_EQ(next.events(QStringLiteral("info")).size(), 1) << next;
        EXPECT_TRUE(next.events(QStringLiteral("found_at_rate")).isEmpty()) << next;
    }
    EXPECT_TRUE(chip->breaches().isEmpty())
        << chip->breaches().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LinkRate, AChipLeftAtAnotherRateBySomeoneElseIsFoundAndPutBack) {
    leave_chip_at(460800);
    const CliRun json = no_reset({QStringLiteral("info")});
    EXPECT_EQ(json.code, exit_code::OK) << json;
    const QVector<QJsonObject> found = json.events(QStringLiteral("found_at_rate"));
    ASSERT_EQ(found.size(), 1) << json;
    EXPECT_EQ(found[0].value(QStringLiteral("port")).toString(), PORT);
    EXPECT_EQ(found[0].value(QStringLiteral("baud")).toInt(), 460800);
    EXPECT_EQ(found[0].value(QStringLiteral("tried_first")).toInt(), DEFAULT_BAUD);
    EXPECT_EQ(json.events(QStringLiteral("info")).size(), 1) << json;
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);

    // In text, the same, in a line a person reads; this time the chip was left at the fastest.
    leave_chip_at(1500000);
    const CliRun text = no_reset({QStringLiteral("sn")}, false);
    EXPECT_EQ(text.code, exit_code::OK) << text;
    EXPECT_TRUE(text.out.contains(
        PORT + QStringLiteral(": no answer at 921600 baud; found the chip at 1500000 baud\n")))
        << text;
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
    EXPECT_TRUE(chip->breaches().isEmpty())
        << chip->breaches().join(QLatin1Char('\n')).toStdString();
}

// The write is verified before the chip is asked to switch back; a refusal then is reported but
// does not undo a good write. The next no-reset run still finds the chip.
TEST_F(LinkRate, AFailedSwitchBackIsReportedAndTheWriteStaysASuccess) {
    chip->add_fault(status_on(CMD_BAUDRATE, 1, /*skip=*/1)); // the second switch: the way back
    const CliRun r = no_reset(
        {QStringLiteral("write"), image, QStringLiteral("--baud"), QStringLiteral("230400")});
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(r.events(QStringLiteral("finished")).size(), 1) << r;
    const QVector<QJsonObject> kept = r.events(QStringLiteral("rate_not_restored"));
    ASSERT_EQ(kept.size(), 1) << r;
    EXPECT_EQ(kept[0].value(QStringLiteral("baud")).toInt(), 230400);
    EXPECT_EQ(kept[0].value(QStringLiteral("error")).toString(),
              QStringLiteral("Set_baudrate error"));
    EXPECT_EQ(chip->baudrate(), 230400);

    const CliRun text = no_reset({QStringLiteral("version")}, false);
    EXPECT_EQ(text.code, exit_code::OK) << text;
    EXPECT_TRUE(text.out.contains(QStringLiteral("found the chip at 230400 baud"))) << text;
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);

    chip->add_fault(status_on(CMD_BAUDRATE, 1, /*skip=*/1));
    const CliRun again = no_reset(
        {QStringLiteral("write"), image, QStringLiteral("--baud"), QStringLiteral("230400")},
        false);
    EXPECT_EQ(again.code, exit_code::OK) << again;
    EXPECT_TRUE(again.err.contains(
        PORT + QStringLiteral(": the chip stays at 230400 baud, switching it back failed: "
                              "Set_baudrate error\n")))
        << again;
}

// A refusal leaves the link as good as it was, so the chip still goes back; after --after reboot
// it has left the bootloader, and nothing is sent after the reboot.
TEST_F(LinkRate, ARefusalStillSwitchesBackAndARebootNeedsNoSwitch) {
    chip->add_fault(status_on(CMD_FLASH, 1, /*skip=*/2));
    const CliRun refused = no_reset(
        {QStringLiteral("write"), image, QStringLiteral("--baud"), QStringLiteral("1500000")});
    EXPECT_EQ(refused.code, exit_code::REFUSED) << refused;
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);

    chip->clear_log();
    const CliRun rebooted =
        no_reset({QStringLiteral("write"), image, QStringLiteral("--baud"),
                  QStringLiteral("1500000"), QStringLiteral("--after"), QStringLiteral("reboot")});
    EXPECT_EQ(rebooted.code, exit_code::OK) << rebooted;
    EXPECT_EQ(chip->received_commands().constLast(), CMD_REBOOT);
    EXPECT_FALSE(chip->bootloader_running());
}
