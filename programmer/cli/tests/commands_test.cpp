// Each command of kelvo-flash end to end against a simulated chip: what reaches the chip's flash
// and option words, and what the tool prints.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QJsonArray>

using namespace bootloader;

namespace {

// Every test registers a simulated chip under this port name, runs the tool through the fixture's
// run(), and then checks the exit code, the captured output and the chip's own record of flash,
// option words and received commands. The chip must be registered before the run, because the
// command line finds it by this name. A chip keeps its state between runs, so a second run in a
// test starts from what the first left behind; loops that need a fresh chip clear the
// registrations and add one again. Two fill bytes carry much of the evidence: 0xA5 is flash that
// nothing has touched, 0xFF is flash that was erased.
const QString PORT = QStringLiteral("SIM-CLI");

// Builds the file argument with its load address: "a.bin" and "0x08010000" give
// "a.bin@0x08010000".
QString at(const QString& path, const char* address) {
    return path + QLatin1Char('@') + QLatin1String(address);
}

} // namespace

using Commands = CliFixture;

// The toolchain's one program in each format lands in flash exactly as srec_cat reads the HEX:
// both runs at their addresses, the gap between them left as it was.
TEST_F(Commands, WriteTakesEveryFormatTheToolchainWrites) {
    const QByteArray gap_kept = content(firmware("expected.bin"));
    const QByteArray gap_erased = content(firmware("expected_erased_gap.bin"));
    // The loop below indexes whole erase units in both arrays, so the sizes must match and be a
    // multiple of 2048. 0x6000 is 24576 bytes, exactly 12 units.
    ASSERT_EQ(gap_kept.size(), 0x6000);
    ASSERT_EQ(gap_erased.size(), 0x6000);
    // The chip erases whole 2 KiB units: gap bytes that share one with the program read erased.
    constexpr int ERASE_UNIT = 2048;
    // Neither reference file alone is the right answer. Starting from the one with the gap kept,
    // each unit that holds program bytes is swapped for its erased-gap version, while units lying
    // wholly in the gap keep the old contents.
    QByteArray expected = gap_kept;
    for (int unit = 0; unit < expected.size(); unit += ERASE_UNIT) {
        // The two references differ only in the gap, so one equal byte is enough to show that the
        // program reaches into this unit. A unit that differs in all of its 2048 bytes is pure gap
        // and must not be erased.
        bool holds_program = false;
        for (int i = unit; i < unit + ERASE_UNIT; ++i)
            holds_program = holds_program || gap_kept[i] == gap_erased[i];
        if (holds_program)
            expected.replace(unit, ERASE_UNIT, gap_erased.mid(unit, ERASE_UNIT));
    }
    const struct {
        const char* file;
        const char* address; // only raw binary carries none of its own
    } cases[] = {
        {"fw.elf", nullptr}, {"fw.hex", nullptr}, {"fw.srec", nullptr}, {"fw.bin", "0x08000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each format gets a fresh chip on the same port. With the previous one still in place,
        // its flash would already hold the program and a format that wrote nothing could pass.
        registrations.clear();
        auto chip = add_chip(PORT);
        const QString path = firmware(c.file);
        const CliRun r = run({QStringLiteral("write"), QStringLiteral("--port"), PORT,
                              c.address ? at(path, c.address) : path});
        // ASSERT leaves the whole test, not just this pass of the loop, so after a failed run the
        // remaining formats are not tried.
        ASSERT_EQ(r.code, exit_code::OK) << r;
        if (c.address) {
            // objcopy's flat binary fills the gap itself; it is written byte for byte.
            const QByteArray raw = content(path);
            EXPECT_EQ(chip->flash().left(raw.size()), raw);
            // Rounds the file size up to the end of its last erase unit: 5000 bytes would give
            // (5000 + 2047) / 2048 = 3 units, so 6144. A size that is already a multiple stays as
            // it is, and the range checked next is then empty.
            const int next_unit = (raw.size() + ERASE_UNIT - 1) / ERASE_UNIT * ERASE_UNIT;
            EXPECT_EQ(chip->flash().mid(raw.size(), next_unit - raw.size()),
                      QByteArray(next_unit - raw.size(), '\xFF'));
            // The first bytes past the last unit still hold the fill, so the erase stopped at the
            // unit boundary.
            EXPECT_EQ(chip->flash().mid(next_unit, 16), QByteArray(16, '\xA5'));
        } else {
            EXPECT_EQ(chip->flash().left(expected.size()), expected);
        }
        EXPECT_TRUE(r.err.isEmpty()) << r;
        EXPECT_TRUE(r.out.contains(QStringLiteral("OK"))) << r;
    }
}

TEST_F(Commands, WriteSeveralFilesAtTheirAddresses) {
    auto chip = add_chip(PORT);
    const QByteArray a = pattern(1500, 1);
    const QByteArray b = pattern(513, 2);
    const CliRun r =
        run({QStringLiteral("write"), QStringLiteral("--port"), PORT,
             at(file(QStringLiteral("a.bin"), a), "0x08000000"),
             at(file(QStringLiteral("b.bin"), b), "0x08010000"), QStringLiteral("--baud"),
             QStringLiteral("1500000"), QStringLiteral("--full")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(chip->flash().left(a.size()), a);
    EXPECT_EQ(chip->flash().mid(0x10000, b.size()), b);
    // The images went at the chosen rate; the chip is back at the first one for the next run.
    for (const WireRecord& w : chip->wire_log()) {
        if (static_cast<uint8_t>(w.bytes[1]) == CMD_FLASH) {
            EXPECT_EQ(w.host_baud, 1500000);
        }
    }
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD);
    // --full: erase exactly each image, 512-byte chunks, one CRC check each: 3 + 2 chunks; and
    // a.bin once more after b.bin's erase, which may reach it on a chip with larger sectors.
    const QVector<int> cmds = chip->received_commands();
    EXPECT_EQ(cmds.count(CMD_ERASE), 2);
    EXPECT_EQ(cmds.count(CMD_FLASH), 5);
    EXPECT_EQ(cmds.count(CMD_VERIFY), 3);
    EXPECT_FALSE(cmds.contains(CMD_REBOOT)); // --after stay is the default
    EXPECT_TRUE(chip->bootloader_running());
}

TEST_F(Commands, VerifyChecksWithoutWriting) {
    auto chip = add_chip(PORT);
    const QByteArray image = pattern(3000, 3);
    QByteArray flash = chip->flash();
    // The image is put straight into the chip's flash, so the verify run has something to match
    // without any write through the tool. Offset 0x100 is address 0x08000100.
    flash.replace(0x100, image.size(), image);
    chip->set_flash(flash);
    const QString path = at(file(QStringLiteral("v.bin"), image), "0x08000100");
    const CliRun good = run({QStringLiteral("verify"), QStringLiteral("--port"), PORT, path});
    EXPECT_EQ(good.code, exit_code::OK) << good;
    // Read before the second run, so the counts below belong to the matching verify alone.
    const QVector<int> cmds = chip->received_commands();
    EXPECT_FALSE(cmds.contains(CMD_ERASE));
    EXPECT_FALSE(cmds.contains(CMD_FLASH));
    EXPECT_EQ(cmds.count(CMD_VERIFY), 1);

    // Flipping a bit in the very last byte shows that the checked range reaches the image's end:
    // 0x100 + 2999 is 0xCB7, the last address in the message expected below. A range one byte
    // short would still match.
    flash[0x100 + 2999] = static_cast<char>(flash[0x100 + 2999] ^ 0x01); // the image's last byte
    chip->set_flash(flash);
    const CliRun bad = run({QStringLiteral("verify"), QStringLiteral("--port"), PORT, path});
    EXPECT_EQ(bad.code, exit_code::VERIFY_FAILED) << bad;
    EXPECT_TRUE(
        bad.err.contains(QStringLiteral("the chip's CRC of 0x08000100..0x08000CB7 differs")))
        << bad;
    EXPECT_EQ(chip->flash(), flash); // nothing written
}

// A mismatch names the image and the range whose CRC differs; the images before it are verified,
// the one that differs is a mismatch (not "untouched"), and the rest stay untouched.
TEST_F(Commands, AMismatchNamesTheImageAndItsRange) {
    const QByteArray first = pattern(3000, 31);
    const QByteArray second = pattern(0x2000, 32);
    const QByteArray third = pattern(100, 33);
    const QString first_path = file(QStringLiteral("first.bin"), first);
    const QString second_path = file(QStringLiteral("second.bin"), second);
    const QString third_path = file(QStringLiteral("third.bin"), third);
    const QStringList images{at(first_path, "0x08000100"), at(second_path, "0x08004000"),
                             at(third_path, "0x08010000")};
    const QString expected =
        second_path + QStringLiteral(": the chip's CRC of 0x08004000..0x08005FFF differs");
    const struct {
        const char* command;
        bool json;
    } cases[] = {{"verify", false}, {"verify", true}, {"write", false}, {"write", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.json ? " --json" : ""));
        registrations.clear();
        auto chip = add_chip(PORT);
        QStringList args{QLatin1String(c.command), QStringLiteral("--port"), PORT};
        if (QLatin1String(c.command) == QLatin1String("verify")) {
            // The chip holds the images, but one byte of the second is off.
            QByteArray flash = chip->flash();
            flash.replace(0x100, first.size(), first);
            flash.replace(0x4000, second.size(), second);
            flash[0x4000 + 0x1234] = static_cast<char>(flash[0x4000 + 0x1234] ^ 0x40);
            flash.replace(0x10000, third.size(), third);
            chip->set_flash(flash);
        } else {
            // A whole write checks each image once: the chip refuses the second check on. With
            // the erase unit stated, the second image's erase can't reach the first.
            args << QStringLiteral("--full") << QStringLiteral("--page-size")
                 << QStringLiteral("2048");
            chip->add_fault(status_on(CMD_VERIFY, 1, /*skip=*/1, FOREVER));
        }
        if (c.json)
            args << QStringLiteral("--json");
        const CliRun r = run(args + images);
        EXPECT_EQ(r.code, exit_code::VERIFY_FAILED) << r;
        if (!c.json) {
            EXPECT_TRUE(r.err.contains(PORT + QStringLiteral(": ") + expected + QLatin1Char('\n')))
                << r;
            continue;
        }
        const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
        ASSERT_EQ(failed.size(), 1) << r;
        EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(), expected);
        const QJsonArray states = failed[0].value(QStringLiteral("images")).toArray();
        ASSERT_EQ(states.size(), 3) << r;
        const char* const want[] = {"verified", "mismatch", "untouched"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(states[i].toObject().value(QStringLiteral("state")).toString(),
                      QLatin1String(want[i]))
                << i;
    }
}

TEST_F(Commands, EraseAllErasesTheFlashTheConfigurationRegisterGives) {
    // 4 has both of its low bits clear, so it must give the same size as 0. A tool that used the
    // whole register value would go wrong there.
    for (const uint32_t config : {0u, 1u, 4u}) {
        SCOPED_TRACE(config);
        registrations.clear();
        SimulatedChipConfig c;
        c.config_register = config;
        auto chip = add_chip(PORT, c);
        const CliRun r =
            run({QStringLiteral("erase"), QStringLiteral("--all"), QStringLiteral("--port"), PORT});
        ASSERT_EQ(r.code, exit_code::OK) << r;
        // Comparing the complete flash checks its length along with its contents, so a single byte
        // left unerased at the end fails too.
        EXPECT_EQ(chip->flash(),
                  QByteArray(static_cast<int>(flash_size_for_config(config)), '\xFF'));
    }
}

TEST_F(Commands, EraseARangeLeavesTheRest) {
    auto chip = add_chip(PORT);
    // The address is given in hex and the length in decimal, so both notations get parsed. 4096 is
    // 0x1000, two whole 2 KiB units starting on a unit boundary, which means no rounding blurs the
    // edges checked below.
    const CliRun r = run({QStringLiteral("erase"), QStringLiteral("0x08001000"),
                          QStringLiteral("4096"), QStringLiteral("--port"), PORT});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QByteArray flash = chip->flash();
    EXPECT_EQ(flash.mid(0x1000, 0x1000), QByteArray(0x1000, '\xFF'));
    EXPECT_EQ(flash.left(0x1000), QByteArray(0x1000, '\xA5'));
    EXPECT_EQ(flash.mid(0x2000, 0x10), QByteArray(0x10, '\xA5'));
}

TEST_F(Commands, EraseBeyondTheChipsFlashIsRefusedBeforeErasing) {
    SimulatedChipConfig c;
    c.config_register = 0; // 128 KiB
    auto chip = add_chip(PORT, c);
    // The range starts inside the flash and ends outside it: 0x0801F000 + 0x2000 - 1 = 0x08020FFF,
    // while 128 KiB end at 0x0801FFFF. A check of the start address alone would let it through.
    const CliRun r = run({QStringLiteral("erase"), QStringLiteral("0x0801F000"),
                          QStringLiteral("0x2000"), QStringLiteral("--port"), PORT});
    EXPECT_EQ(r.code, exit_code::USAGE) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "erase range 0x0801F000 to 0x08020FFF lies outside the flash (0x08000000 to 0x0801FFFF)")))
        << r;
    EXPECT_FALSE(chip->received_commands().contains(CMD_ERASE));
}

TEST_F(Commands, InfoShowsSerialVersionFlashAndBothWords) {
    SimulatedChipConfig c;
    c.config_register = 0x4; // only bits 1..0 count: 128 KiB
    auto chip = add_chip(PORT, c);
    chip->set_option0({0x12345678, 0x40000000});
    chip->set_option1({0x0003F03F, 0x007EFC1F});
    const CliRun r =
        run({QStringLiteral("info"), QStringLiteral("--port"), PORT, QStringLiteral("--json")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QVector<QJsonObject> info = r.events(QStringLiteral("info"));
    ASSERT_EQ(info.size(), 1) << r;
    const QJsonObject& i = info[0];
    // Sizes are reported as JSON numbers, but registers and option words as hex strings padded to
    // eight digits, so these comparisons also fix the output format that scripts would read.
    EXPECT_EQ(i.value(QStringLiteral("serial")).toString(), QStringLiteral("KX3310SIM001"));
    EXPECT_FALSE(i.value(QStringLiteral("bootloader_version")).toString().isEmpty());
    EXPECT_EQ(i.value(QStringLiteral("flash_size")).toInt(), 0x20000);
    EXPECT_EQ(i.value(QStringLiteral("config_register")).toString(), QStringLiteral("0x00000004"));
    const QJsonObject o0 = i.value(QStringLiteral("option0")).toObject();
    EXPECT_EQ(o0.value(QStringLiteral("low")).toString(), QStringLiteral("0x12345678"));
    EXPECT_EQ(o0.value(QStringLiteral("high")).toString(), QStringLiteral("0x40000000"));
    EXPECT_EQ(
        i.value(QStringLiteral("option1")).toObject().value(QStringLiteral("high")).toString(),
        QStringLiteral("0x007EFC1F"));
    // Nothing that changes the chip.
    for (int cmd : chip->received_commands())
        EXPECT_TRUE(cmd == CMD_SYNC || cmd == CMD_SN || cmd == CMD_VERSION || cmd == CMD_RDREG ||
                    cmd == CMD_RDOPT0 || cmd == CMD_RDOPT1)
            << cmd;
}

TEST_F(Commands, OptionsReadNamesEveryField) {
    auto chip = add_chip(PORT);
    // The base word has bit 3 clear, so OR-ing it in is what makes sysram_reset read 1. The debug
    // byte in low bits 12..5 is 0xAA here (0xF545 >> 5 = 0x7AA, low byte 0xAA), and that is
    // reported as debug_level 0 below.
    chip->set_option0({0xFC07F545 | (1u << 3), 0x00FC0FC0}); // sysram_reset set
    const CliRun r = run({QStringLiteral("options"), QStringLiteral("read"),
                          QStringLiteral("--port"), PORT, QStringLiteral("--json")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QVector<QJsonObject> o = r.events(QStringLiteral("options"));
    ASSERT_EQ(o.size(), 1) << r;
    const QJsonObject f0 =
        o[0].value(QStringLiteral("option0")).toObject().value(QStringLiteral("fields")).toObject();
    const QJsonObject f1 =
        o[0].value(QStringLiteral("option1")).toObject().value(QStringLiteral("fields")).toObject();
    EXPECT_EQ(f0.value(QStringLiteral("sysram_reset")).toInt(), 1);
    EXPECT_EQ(f0.value(QStringLiteral("debug_level")).toInt(), 0);
    EXPECT_EQ(f0.value(QStringLiteral("exeo1_start")).toInt(), 0x3F);
    EXPECT_EQ(f0.value(QStringLiteral("flash_boot0")).toInt(), 1);
    EXPECT_EQ(f1.value(QStringLiteral("retram_sec_start")).toInt(), 0x1F);
    EXPECT_EQ(f1.value(QStringLiteral("flash_hide_start")).toInt(), 0x3F);
    EXPECT_EQ(f0.size() + f1.size(), 15 + 1 + 10); // every field, and debug_level's byte
}

// Read-modify-write: only the named fields change; the editor's own rules hold for the rest.
TEST_F(Commands, OptionsWriteChangesOnlyTheNamedFields) {
    SimulatedChipConfig c;
    c.config_register = 0; // 128 KiB: write-protect area 2 is 32..63
    auto chip = add_chip(PORT, c);
    // Bit 4 of the low half and bit 31 of the high half are clear in the base words. They are set
    // here so that the test can see the write clear them.
    chip->set_option0({0xFC07F545 | (1u << 4), 0x00FC0FC0 | 0x80000000u}); // reserved bits set
    chip->set_option1({0x0003F03F, 0x007EFC1F});
    // The three fields are spread over both words, two in option0 and one in option1, so both
    // words have to be written.
    const CliRun r = run({QStringLiteral("options"), QStringLiteral("write"),
                          QStringLiteral("--port"), PORT, QStringLiteral("wp1_start=0x10"),
                          QStringLiteral("debug_level=2"), QStringLiteral("flash_hide_en=1")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    // option0: wp1_start (high bits 11..6) 0x10, debug byte 0xCC at low bits 12..5, wp2 32/63 at
    // high bits 23..18 / 29..24, reserved bits 4 and 31 cleared, the rest as before.
    const uint32_t low0 = (0xFC07F545 & ~(0xFFu << 5)) | (0xCCu << 5);
    // Traced through: 0x00FC0FC0 without bits 11..6 and 29..18 is 0. Adding 0x10 << 6 = 0x400, 32
    // << 18 = 0x00800000 and 63 << 24 = 0x3F000000 gives 0x3F800400. In the same way the low half
    // becomes 0xFC07F985.
    const uint32_t high0 =
        (0x00FC0FC0 & ~(0x3Fu << 6) & ~(0xFFFu << 18)) | (0x10u << 6) | (32u << 18) | (63u << 24);
    EXPECT_EQ(chip->option0(), OptionWord(low0, high0));
    // flash_hide_en is bit 16 of the high half, which was clear, so 0x007EFC1F becomes 0x007FFC1F
    // and the low half stays as it was.
    EXPECT_EQ(chip->option1(), OptionWord(0x0003F03F, 0x007EFC1F | (1u << 16)));
    // The editor's sequence: write, reset through the modem lines, read back.
    const QVector<int> cmds = chip->received_commands();
    EXPECT_EQ(cmds.count(CMD_WROPT0), 1);
    EXPECT_EQ(cmds.count(CMD_WROPT1), 1);
    EXPECT_EQ(chip->bootloader_starts(), 2); // connect's reset and the one after the write
    EXPECT_EQ(cmds.last(), CMD_RDOPT1);
}

TEST_F(Commands, OptionsWriteOfOneWordLeavesTheOtherUnwritten) {
    auto chip = add_chip(PORT);
    const CliRun r = run({QStringLiteral("options"), QStringLiteral("write"),
                          QStringLiteral("--port"), PORT, QStringLiteral("sysram_sec_end=0x3f")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_FALSE(chip->received_commands().contains(CMD_WROPT0));
    // The field fills bits 23..18 of the low half and the value asked for sets all six of them, so
    // the masked word must equal the mask itself.
    EXPECT_EQ(chip->option1().first & (0x3Fu << 18), 0x3Fu << 18);
}

// A word the chip refuses to change reads back different: that is no success.
TEST_F(Commands, OptionsWriteThatDoesNotStickFails) {
    auto chip = add_chip(PORT);
    // The first read of option1 is the one the new value is built from, and it must be answered
    // truthfully; skipping it puts the eight zero bytes, two 32-bit halves, on the read after the
    // write. The value named in the error shows the edit: 0x0003F03F with a 1 placed at bit 6 is
    // 0x0003F07F.
    chip->add_fault(payload_on(CMD_RDOPT1, QByteArray(8, '\0'), /*skip=*/1)); // the read-back
    const CliRun r = run({QStringLiteral("options"), QStringLiteral("write"),
                          QStringLiteral("--port"), PORT, QStringLiteral("flash_sec_end=0x1")});
    EXPECT_EQ(r.code, exit_code::VERIFY_FAILED) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "option1 reads back 0x00000000 0x00000000 after writing 0x0003F07F 0x007EFC1F")))
        << r;
}

TEST_F(Commands, NoResetSyncsWithoutTouchingTheModemLines) {
    auto chip = add_chip(PORT);
    chip->refuse_modem_lines(true); // as a pseudo-terminal does
    const QByteArray image = pattern(700, 4);
    // These runs share one chip. Writing options is the telling case, since by default it resets
    // the chip through the modem lines before reading back; here it has to finish without them.
    for (const QStringList& args :
         {QStringList{QStringLiteral("write"),
                      at(file(QStringLiteral("n.bin"), image), "0x08000000")},
          QStringList{QStringLiteral("options"), QStringLiteral("write"),
                      QStringLiteral("exeo_keep=1")},
          QStringList{QStringLiteral("info")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const CliRun r =
            run(args + QStringList{QStringLiteral("--port"), PORT, QStringLiteral("--before"),
                                   QStringLiteral("no-reset")});
        EXPECT_EQ(r.code, exit_code::OK) << r;
    }
    // Stronger than the exit codes: the tool must not even have tried to move a line.
    EXPECT_TRUE(chip->line_events().isEmpty());
    // Checked after all three runs, so it also shows that the option write and the info query left
    // the image alone.
    EXPECT_EQ(chip->flash().left(image.size()), image);
}

TEST_F(Commands, AfterRebootStartsTheApplicationOnlyOnSuccess) {
    auto chip = add_chip(PORT);
    const QString image = at(file(QStringLiteral("r.bin"), pattern(100, 5)), "0x08000000");
    const CliRun ok = run({QStringLiteral("write"), QStringLiteral("--port"), PORT, image,
                           QStringLiteral("--after"), QStringLiteral("reboot")});
    ASSERT_EQ(ok.code, exit_code::OK) << ok;
    // The reboot must come last, because once the application runs there is no bootloader left to
    // answer further commands.
    EXPECT_EQ(chip->received_commands().last(), CMD_REBOOT);
    EXPECT_FALSE(chip->bootloader_running());

    // Without this, the reboot logged by the first run would still be in the list and the check
    // for no CMD_REBOOT below would fail. The chip is running its application at this point, so
    // the second run also has to bring the bootloader back.
    chip->clear_log();
    chip->add_fault(status_on(CMD_VERIFY, 1, 0, FOREVER)); // refused before and after the guard
    const CliRun bad = run({QStringLiteral("write"), QStringLiteral("--port"), PORT, image,
                            QStringLiteral("--after"), QStringLiteral("reboot")});
    EXPECT_EQ(bad.code, exit_code::VERIFY_FAILED) << bad;
    EXPECT_FALSE(chip->received_commands().contains(CMD_REBOOT));
    EXPECT_TRUE(chip->bootloader_running()); // left in the bootloader for another try
}

TEST_F(Commands, TraceGoesToStandardErrorOnlyWhenAsked) {
    add_chip(PORT);
    const QString image = at(file(QStringLiteral("t.bin"), pattern(10, 6)), "0x08000000");
    // The untraced run comes first on the same chip, so the two passes differ in the flag and in
    // what the flash already holds.
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced);
        QStringList args{QStringLiteral("write"), QStringLiteral("--port"), PORT, image};
        if (traced)
            args << QStringLiteral("--trace");
        // The trace goes to the process's real standard error and not into the output that CliRun
        // collects, so the streams themselves are captured. Both captures are ended before the
        // first ASSERT: leaving the test with one still open would make the next capture abort, as
        // GoogleTest allows one per stream.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const CliRun r = run(args);
        const std::string stdout_text = testing::internal::GetCapturedStdout();
        const std::string stderr_text = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.code, exit_code::OK) << r;
        EXPECT_EQ(stdout_text, "");
        // Comparing the search result with the flag tests both directions in one line: the frame
        // must appear when tracing is on and must be absent when it is off.
        EXPECT_EQ(stderr_text.find("send Packed Value : b'fe010000bfd43f46ef'") !=
                      std::string::npos,
                  traced)
            << stderr_text;
        EXPECT_EQ(stderr_text.find("Connecting...") != std::string::npos, traced);
        EXPECT_FALSE(r.out.contains(QStringLiteral("Packed Value")));
    }
}

TEST_F(Commands, ListPortsShowsTheRegisteredPorts) {
    add_chip(PORT);
    const CliRun r = run({QStringLiteral("list-ports"), QStringLiteral("--json")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    const QVector<QJsonObject> e = r.events(QStringLiteral("ports"));
    ASSERT_EQ(e.size(), 1);
    // Looks for the port among the entries without requiring it to be the only one, so other ports
    // in the list do no harm.
    EXPECT_TRUE(e[0].value(QStringLiteral("ports")).toArray().contains(PORT));
    const CliRun text = run({QStringLiteral("list-ports")});
    // The text is split into lines first, so the port has to stand alone on its line; a longer
    // line that merely contains the name does not count.
    EXPECT_TRUE(text.out.split(QLatin1Char('\n')).contains(PORT)) << text;
}

TEST_F(Commands, QuietPrintsNothingOnSuccess) {
    add_chip(PORT);
    // Run as on a terminal, where a progress bar would otherwise be drawn, so the silence is due
    // to --quiet and not to redirected output.
    const CliRun r =
        run({QStringLiteral("write"), QStringLiteral("--quiet"), QStringLiteral("--port"), PORT,
             at(file(QStringLiteral("q.bin"), pattern(600, 7)), "0x08000000")},
            /*terminal=*/true);
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_TRUE(r.out.isEmpty()) << r;
    EXPECT_TRUE(r.err.isEmpty()) << r;
}

TEST_F(Commands, TerminalShowsABarPerImageAndAResult) {
    add_chip(PORT);
    // Has to be set before the run, which lays out the progress line to this width.
    columns = [] { return 200; }; // room for every part of the line
    const CliRun r = run({QStringLiteral("write"), QStringLiteral("--port"), PORT,
                          at(file(QStringLiteral("p.bin"), pattern(2048, 8)), "0x08000000")},
                         /*terminal=*/true);
    ASSERT_EQ(r.code, exit_code::OK) << r;
    // The captured output keeps the intermediate states of the line, so they can still be found
    // after the run. 2048 bytes go out in four 512-byte chunks; after the first, six cells are
    // filled, and the dot that follows pins the count at exactly six.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[######......"))) << r; // a quarter of the bar
    EXPECT_TRUE(r.out.contains(QStringLiteral("1024/2048 bytes"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("left"))) << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("p.bin at 0x08000000 2 KiB written and verified")))
        << r;
    EXPECT_TRUE(r.out.contains(QStringLiteral("SIM-CLI: OK, 1 image written and verified, 2 KiB")))
        << r;
}

// Writing again only sends what changed, and says so: in JSON, how each image was written and its
// bytes compared, skipped and written; in text, on the image's line. The chip here has 16 KiB
// sectors, so the default 2 KiB assumption sets off the guard and --page-size 16384 does not.
TEST_F(Commands, RewritesSendOnlyWhatChangedAndSayHow) {
    SimulatedChipConfig config;
    config.erase_unit = 16384;
    auto chip = add_chip(PORT, config);
    QByteArray image = pattern(0x8000, 9);
    image.replace(0x7000, 0x1000, QByteArray(0x1000, '\xFF')); // a blank tail
    const QString path = file(QStringLiteral("app.bin"), image);
    const auto write = [&](const QStringList& extra) {
        return run(QStringList{QStringLiteral("write"), QStringLiteral("--json"),
                               QStringLiteral("--port"), PORT, at(path, "0x08000000")} +
                   extra);
    };
    const auto image_result = [](const CliRun& r) {
        const QVector<QJsonObject> finished = r.events(QStringLiteral("finished"));
        return finished.size() == 1
                   ? finished[0].value(QStringLiteral("images")).toArray()[0].toObject()
                   : QJsonObject();
    };
    const struct {
        const char* name;
        int changed_at; // -1: the image as it is
        QStringList options;
        const char* how;
        int written;
    } steps[] = {
        {"first write", -1, {}, "fully_written", 0x7000},
        {"same again", -1, {}, "unchanged", 0},
        // The erase of page 0 reaches pages 1 to 7 unseen; the whole-image check finds it, they
        // read erased, and are written.
        {"a byte changed, 2 KiB assumed", 0x100, {}, "partly_written", 2048 + 7 * 2048},
        {"a byte changed, the sector size given",
         0x4100,
         {QStringLiteral("--page-size"), QStringLiteral("16384")},
         "partly_written",
         0x3000},
        {"--full", -1, {QStringLiteral("--full")}, "fully_written", 0x8000},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.changed_at >= 0) {
            image[s.changed_at] = static_cast<char>(image[s.changed_at] ^ 0x5A);
            file(QStringLiteral("app.bin"), image);
        }
        const CliRun r = write(s.options);
        ASSERT_EQ(r.code, exit_code::OK) << r;
        EXPECT_EQ(chip->flash().left(image.size()), image);
        const QJsonObject result = image_result(r);
        EXPECT_EQ(result.value(QStringLiteral("write")).toString(), QLatin1String(s.how)) << r;
        EXPECT_EQ(result.value(QStringLiteral("written")).toInt(), s.written) << r;
        const int compared = result.value(QStringLiteral("compared")).toInt();
        EXPECT_EQ(compared, s.options.contains(QStringLiteral("--full")) ? 0 : image.size()) << r;
    }

    const CliRun text =
        run({QStringLiteral("write"), QStringLiteral("--port"), PORT, at(path, "0x08000000")});
    EXPECT_TRUE(text.out.contains(QStringLiteral("32 KiB unchanged, verified"))) << text;
}
