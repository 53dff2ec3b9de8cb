// Every exit code kelvo-flash documents, each from the failure that earns it, with the exact text
// in the JSON stream and on standard error, and what the chip saw on the wire.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QJsonArray>
#include <csignal>
#include <functional>

using namespace bootloader;

namespace {

// Each test provokes failures and compares the exit code with the JSON events, the text on
// standard error and the commands the simulated chip received. The fixture provides one chip on a
// fixed port and one valid image, and tests that need an unspoilt or different chip replace it
// under the same port name. Failures come in order of how far a run gets: usage and file errors
// before any port is opened, then the chip's flash size, then faults on the link and refusals by
// the chip, and last a signal in the middle of a write.
const QString PORT = QStringLiteral("SIM-EXIT");

// The text of the one failed event of a JSON run.
QString failure_text(const CliRun& r) {
    // A run has to report its failure exactly once. The count is checked here, so each caller gets
    // that check along with the text, and an empty string when there is no such event.
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    EXPECT_EQ(failed.size(), 1) << r;
    return failed.isEmpty() ? QString() : failed[0].value(QStringLiteral("error")).toString();
}

} // namespace

// Keeps the chip so that tests can inject faults and read its logs after a run. The same pointer
// is reassigned when a test registers a new chip on the port.
class ExitCodes : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        chip = add_chip(PORT);
        // The 4096 bytes cover 0x08000000 to 0x08000FFF, the range that the verify mismatch text
        // names below. A change of size or address here must be carried over there.
        image = file(QStringLiteral("app.bin"), pattern(4096, 11)) + QStringLiteral("@0x08000000");
    }
    CliRun write_json(QStringList extra = {}) {
        return run(QStringList{QStringLiteral("write"), QStringLiteral("--json"),
                               QStringLiteral("--port"), PORT, image} +
                   extra);
    }
    std::shared_ptr<SimulatedChip> chip;
    QString image;
};

// Files are read and checked before any port is opened: the chip sees nothing at all.
TEST_F(ExitCodes, BadFilesAreRejectedBeforeAnyFrame) {
    const QByteArray hex = content(firmware("fw.hex"));
    QList<QByteArray> lines = hex.split('\n');
    QByteArray& second = lines[1]; // a data record: spoil its checksum's last digit
    // Splitting at \n leaves a \r on the line if the file has CRLF endings, so the last digit is
    // one place further left in that case.
    const int last = second.endsWith('\r') ? second.size() - 2 : second.size() - 1;
    // A 0 becomes 1 and any other digit becomes 0. The digit therefore always changes and stays
    // valid hex, which leaves the checksum as the only thing wrong. The spoilt line is the second,
    // hence :2: in the expected text.
    second[last] = second[last] == '0' ? '1' : '0';
    const QString bad_hex = file(QStringLiteral("bad.hex"), lines.join('\n'));
    QByteArray srec = content(firmware("fw.srec"));
    // G is not a hex digit, so the byte count after the record type S3 can no longer be read.
    const QString bad_srec = file(QStringLiteral("bad.srec"), srec.replace("S315", "S3G5"));
    const QString bad_elf = file(QStringLiteral("bad.elf"), content(firmware("fw.elf")).left(60));
    const QString raw = file(QStringLiteral("raw.bin"), pattern(1024, 12));
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));

    // raw.bin has 0x400 bytes, which gives the numbers in the texts. At 0x08000000 it ends at
    // 0x080003FF, and a copy at 0x08000200 overlaps it from there to that end. At 0x0803FF00 it
    // ends at 0x080402FF, past the flash. At 0xFFFFFF00 its last byte would be 0x1000002FF, which
    // a 32-bit sum would wrap to a low address. An empty error means that any text will do.
    const struct {
        QStringList files;
        QString error; // exact
    } cases[] = {
        {{bad_hex}, bad_hex + QStringLiteral(":2: checksum mismatch")},
        {{raw}, raw + QStringLiteral(": a raw binary needs an address (FILE@ADDRESS)")},
        {{firmware("fw.hex") + QStringLiteral("@0x08000000")},
         firmware("fw.hex") +
             QStringLiteral(": an address is given, but Intel HEX carries its own")},
        {{raw + QStringLiteral("@0x08000000"), raw + QStringLiteral("@0x08000200")},
         raw + QStringLiteral(" (0x08000000 to 0x080003FF) overlaps ") + raw +
             QStringLiteral(" (0x08000200 to 0x080005FF); both cover 0x08000200 to 0x080003FF")},
        {{raw + QStringLiteral("@0x0803FF00")},
         raw + QStringLiteral(" ends at 0x080402FF, beyond the flash (0x08000000 to 0x0803FFFF)")},
        {{raw + QStringLiteral("@0xFFFFFF00")},
         QStringLiteral("Address beyond 32 bits: 0x1000002FF, the last byte of ") + raw +
             QStringLiteral(" at 0xFFFFFF00")},
        {{missing + QStringLiteral("@0x08000000")}, QString()},
        {{bad_srec}, QString()},
        {{bad_elf}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.join(QLatin1Char(' ')).toStdString());
        const CliRun r = run(QStringList{QStringLiteral("write"), QStringLiteral("--json"),
                                         QStringLiteral("--port"), PORT} +
                             c.files);
        EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
        const QString text = failure_text(r);
        if (!c.error.isEmpty())
            EXPECT_EQ(text.toStdString(), c.error.toStdString());
        else
            EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(r.events(QStringLiteral("started")).isEmpty()) << r;
        // The same chip serves all cases and its logs are not cleared between them, so one frame
        // or line change in any run would show from then on.
        EXPECT_TRUE(chip->wire_log().isEmpty());
        EXPECT_TRUE(chip->line_events().isEmpty());
        // In text, the same words on standard error.
        const CliRun t =
            run(QStringList{QStringLiteral("write"), QStringLiteral("--port"), PORT} + c.files);
        EXPECT_EQ(t.code, exit_code::FILE_ERROR);
        // The JSON text is the reference here, so both forms must agree to the letter, even in the
        // cases whose wording the table leaves open.
        EXPECT_EQ(t.err.toStdString(),
                  (QStringLiteral("kelvo-flash: ") + text + QLatin1Char('\n')).toStdString());
        EXPECT_TRUE(t.out.isEmpty());
    }
}

// The one check that needs the chip: its own flash size. The erase never comes.
TEST_F(ExitCodes, ImageBeyondTheConnectedChipsFlashFailsBeforeTheFirstErase) {
    // The fixture's chip has to go first, so that the smaller one can take over the same port
    // name.
    registrations.clear();
    SimulatedChipConfig small;
    small.config_register = 0; // 128 KiB
    chip = add_chip(PORT, small);
    // 0x08020000 is exactly 128 KiB above the start of the flash, the first address this chip does
    // not have. It is still below 0x0803FFFF, the limit used before connecting, so only the chip's
    // own size can rule it out.
    image = file(QStringLiteral("big.bin"), pattern(0x100, 13)) + QStringLiteral("@0x08020000");
    const CliRun r = write_json();
    EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
    EXPECT_TRUE(
        failure_text(r).endsWith(QStringLiteral(
            "big.bin starts at 0x08020000, beyond the flash (0x08000000 to 0x0801FFFF)")) ||
        failure_text(r).contains(QStringLiteral("beyond the flash (0x08000000 to 0x0801FFFF)")))
        << r;
    EXPECT_FALSE(chip->received_commands().contains(CMD_ERASE));
}

TEST_F(ExitCodes, UsageErrorsTouchNoPort) {
    // The cases cover an unknown command, missing arguments, values out of range, unknown or
    // unacceptable option fields and an unknown option. Most name the real port, so that a run
    // which opened it too early would leave traces on the chip.
    const QStringList cases[] = {
        {QStringLiteral("frobnicate"), QStringLiteral("--port"), PORT},
        {QStringLiteral("write"), QStringLiteral("--port"), PORT},
        {QStringLiteral("write"), image},
        {QStringLiteral("write"), QStringLiteral("--port"), PORT, QStringLiteral("--baud"),
         QStringLiteral("9600"), image},
        {QStringLiteral("erase"), QStringLiteral("--port"), PORT},
        {QStringLiteral("erase"), QStringLiteral("--port"), PORT, QStringLiteral("0x08000000"),
         QStringLiteral("0")},
        {QStringLiteral("options"), QStringLiteral("write"), QStringLiteral("--port"), PORT,
         QStringLiteral("no_such_field=1")},
        {QStringLiteral("options"), QStringLiteral("write"), QStringLiteral("--port"), PORT,
         QStringLiteral("exeo1_start=0x40")},
        {QStringLiteral("options"), QStringLiteral("write"), QStringLiteral("--port"), PORT,
         QStringLiteral("test_lock=0")},
        {QStringLiteral("info"), QStringLiteral("--port"), PORT, QStringLiteral("--before"),
         QStringLiteral("sometimes")},
        {QStringLiteral("info"), QStringLiteral("--port"), PORT, QStringLiteral("--bogus")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun r = run(args);
        EXPECT_EQ(r.code, exit_code::USAGE) << r;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kelvo-flash: "))) << r;
        EXPECT_TRUE(r.out.isEmpty()) << r;
        // Repeats the run as JSON, where the failure must appear as an event with the same words
        // as the plain text.
        const CliRun j = run(args + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(j.code, exit_code::USAGE) << j;
        // The prefix "kelvo-flash: " is 13 characters long; mid(13) cuts it off and trimmed()
        // drops the line end.
        EXPECT_EQ(failure_text(j).toStdString(), r.err.mid(13).trimmed().toStdString());
    }
    EXPECT_TRUE(chip->wire_log().isEmpty());
}

// Failures on the board, each injected in the simulated chip, each with its own code and the
// exact text the loader promises.
TEST_F(ExitCodes, BoardFailuresEachHaveTheirCode) {
    // The code depends on where a fault strikes, not just on its kind: silence on CMD_SYNC is
    // NO_ANSWER, but silence during CMD_FLASH or CMD_VERIFY is LINK_ERROR. "Set baudrate error"
    // comes from the host's side and is a port error, while "Set_baudrate error", with the
    // underscore, is the chip's refusal. An empty error accepts any text, and %1 stands for the
    // image's path.
    const struct {
        const char* name;
        std::function<void(SimulatedChip&)> inject;
        QString port;
        int code;
        QString error;
    } cases[] = {
        {"no such port", [](SimulatedChip&) {}, QStringLiteral("/dev/kelvo-no-such-port"),
         exit_code::PORT_ERROR, QString()},
        {"modem lines refused", [](SimulatedChip& c) { c.refuse_modem_lines(true); }, PORT,
         exit_code::PORT_ERROR,
         QStringLiteral("the port refuses the modem lines (Inappropriate ioctl for device), so "
                        "it can't reset the chip into its bootloader; a board whose boot pin is "
                        "strapped is reached with --before no-reset")},
        {"host refuses the rate", [](SimulatedChip& c) { c.refuse_host_rate_change(true); }, PORT,
         exit_code::PORT_ERROR, QStringLiteral("Set baudrate error")},
        {"silent chip",
         [](SimulatedChip& c) {
             c.add_fault(fault_on(CMD_SYNC, ResponseFault::silence, 0, FOREVER));
         },
         PORT, exit_code::NO_ANSWER,
         QStringLiteral("Connect failed: Read response header timeout")},
        {"silence mid-write",
         [](SimulatedChip& c) { c.add_fault(fault_on(CMD_FLASH, ResponseFault::silence, 2)); },
         PORT, exit_code::LINK_ERROR, QStringLiteral("Read response header timeout")},
        {"bad CRC mid-write",
         [](SimulatedChip& c) { c.add_fault(fault_on(CMD_FLASH, ResponseFault::bad_crc, 1)); },
         PORT, exit_code::LINK_ERROR, QStringLiteral("Response crc error")},
        {"port vanishes mid-write", [](SimulatedChip& c) { c.vanish_after_frames(6); }, PORT,
         exit_code::LINK_ERROR, QStringLiteral("Input/output error")},
        {"rate refused", [](SimulatedChip& c) { c.add_fault(status_on(CMD_BAUDRATE, 1)); }, PORT,
         exit_code::REFUSED, QStringLiteral("Set_baudrate error")},
        {"erase refused", [](SimulatedChip& c) { c.add_fault(status_on(CMD_ERASE, 1)); }, PORT,
         exit_code::REFUSED, QStringLiteral("Erase error")},
        {"flash refused", [](SimulatedChip& c) { c.add_fault(status_on(CMD_FLASH, 1, 3)); }, PORT,
         exit_code::REFUSED, QStringLiteral("Flash error")},
        {"verify mismatch", // before and after the guard's whole write
         [](SimulatedChip& c) { c.add_fault(status_on(CMD_VERIFY, 1, 0, FOREVER)); }, PORT,
         exit_code::VERIFY_FAILED,
         QStringLiteral("%1: the chip's CRC of 0x08000000..0x08000FFF differs")},
        {"verify unanswered",
         [](SimulatedChip& c) { c.add_fault(fault_on(CMD_VERIFY, ResponseFault::silence)); }, PORT,
         exit_code::LINK_ERROR, QStringLiteral("Read response header timeout")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chip for each case keeps faults, flash contents and logs of the previous one
        // from leaking into the next.
        registrations.clear();
        chip = add_chip(PORT);
        c.inject(*chip);
        // The rate is given explicitly so that the run has a rate change to make; the two cases
        // that refuse the rate depend on it.
        const CliRun r =
            run({QStringLiteral("write"), QStringLiteral("--json"), QStringLiteral("--port"),
                 c.port, image, QStringLiteral("--baud"), QStringLiteral("1500000")});
        EXPECT_EQ(r.code, c.code) << r;
        const QString text = failure_text(r);
        // A mismatch names the image by its path.
        const QString error = c.error.contains(QStringLiteral("%1"))
                                  ? c.error.arg(dir.filePath(QStringLiteral("app.bin")))
                                  : c.error;
        if (!error.isEmpty())
            EXPECT_EQ(text.toStdString(), error.toStdString());
        else
            EXPECT_FALSE(text.isEmpty());
        // A failed run still ends with a summary, whose exit code must match that of the process,
        // and it must not claim to have finished.
        const QVector<QJsonObject> summary = r.events(QStringLiteral("summary"));
        ASSERT_EQ(summary.size(), 1) << r;
        EXPECT_EQ(summary[0].value(QStringLiteral("exit_code")).toInt(), c.code);
        EXPECT_TRUE(r.events(QStringLiteral("finished")).isEmpty());
    }
}

// Ctrl-C in the middle of the third chunk: that chunk completes, nothing more is sent, the port
// is closed, and the run says what was and was not written.
TEST_F(ExitCodes, InterruptMidWriteStopsBetweenFramesAndSaysWhatWasWritten) {
    // With pages of 2048 bytes, one.bin lies in page 0, two.bin fills pages 2 and 3, and three.bin
    // starts page 6. Erasing for one image therefore never touches another, and each of the three
    // can end in its own state.
    const QString first =
        file(QStringLiteral("one.bin"), pattern(600, 14)) + QStringLiteral("@0x08000000");
    const QString second =
        file(QStringLiteral("two.bin"), pattern(4096, 15)) + QStringLiteral("@0x08001000");
    const QString third =
        file(QStringLiteral("three.bin"), pattern(100, 16)) + QStringLiteral("@0x08003000");
    int flashes = 0;
    // Data goes out in chunks of 512 bytes. one.bin takes two (512 + 88), so the fifth CMD_FLASH
    // is the third of two.bin. The signal is raised while the chip handles that request, so the
    // run is certain to be inside a chunk when it arrives.
    chip->set_request_hook([&flashes](uint8_t cmd) {
        if (cmd == CMD_FLASH && ++flashes == 5) // the third chunk of two.bin
            std::raise(SIGINT);
    });
    // With the erase unit stated, the ledger knows two.bin's erase reached neither neighbour.
    const CliRun r =
        run({QStringLiteral("write"), QStringLiteral("--json"), QStringLiteral("--page-size"),
             QStringLiteral("2048"), QStringLiteral("--port"), PORT, first, second, third});
    // The hook refers to the local counter and would go on counting in later runs, so it is taken
    // out as soon as the run is over.
    chip->set_request_hook(nullptr);
    EXPECT_EQ(r.code, exit_code::INTERRUPTED) << r;
    // Five flash commands with the last one at the end of the log show that the chunk under way
    // was sent and that no verify, erase or further data followed it.
    EXPECT_EQ(chip->received_commands().count(CMD_FLASH), 5);
    EXPECT_EQ(chip->received_commands().last(), CMD_FLASH);
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1) << r;
    EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(), QStringLiteral("Interrupted"));
    EXPECT_EQ(failed[0].value(QStringLiteral("exit_code")).toInt(), exit_code::INTERRUPTED);
    const QJsonArray images = failed[0].value(QStringLiteral("images")).toArray();
    ASSERT_EQ(images.size(), 3);
    // two.bin counts three full chunks, 3 * 512 = 1536 bytes, because the interrupted chunk was
    // completed. Its state is partial since no verify was run, while one.bin had been verified
    // before two.bin began.
    const struct {
        const char* state;
        int written;
    } expected[] = {{"verified", 600}, {"partial", 1536}, {"untouched", 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(images[i].toObject().value(QStringLiteral("state")).toString(),
                  QLatin1String(expected[i].state))
            << i;
        EXPECT_EQ(images[i].toObject().value(QStringLiteral("written")).toInt(),
                  expected[i].written)
            << i;
    }
    EXPECT_EQ(failed[0].value(QStringLiteral("bytes_written")).toInt(), 600 + 1536);
    // The port is closed: the chip takes a new connection at once.
    const CliRun again = run({QStringLiteral("info"), QStringLiteral("--port"), PORT});
    EXPECT_EQ(again.code, exit_code::OK) << again;

    // In text: what was and was not written, on standard error. The chip starts as it did.
    chip->set_flash(QByteArray(static_cast<int>(chip->flash_size()), '\xA5'));
    // The counter has to start again at zero, or the fifth chunk would never be met and no signal
    // raised.
    flashes = 0;
    // This time the signal is SIGTERM, which must lead to the same exit code and the same orderly
    // stop as SIGINT.
    chip->set_request_hook([&flashes](uint8_t cmd) {
        if (cmd == CMD_FLASH && ++flashes == 5)
            std::raise(SIGTERM);
    });
    const CliRun t =
        run({QStringLiteral("write"), QStringLiteral("--page-size"), QStringLiteral("2048"),
             QStringLiteral("--port"), PORT, first, second, third});
    chip->set_request_hook(nullptr);
    EXPECT_EQ(t.code, exit_code::INTERRUPTED) << t;
    EXPECT_TRUE(t.err.contains(QStringLiteral("SIM-EXIT: Interrupted\n"))) << t;
    EXPECT_TRUE(t.err.contains(QStringLiteral("written and verified: ") +
                               dir.filePath(QStringLiteral("one.bin"))))
        << t;
    EXPECT_TRUE(t.err.contains(QStringLiteral("(1536 of 4096 bytes written, not verified)"))) << t;
    EXPECT_TRUE(
        t.err.contains(QStringLiteral("not written: ") + dir.filePath(QStringLiteral("three.bin"))))
        << t;
}
