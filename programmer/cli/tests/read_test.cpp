// Reading memory back (read) and locating a verify mismatch (verify --diff), against simulated
// chips. The files written are decoded by srec_cat, an independent reader of both text formats.

#include "cli_fixture.h"

#include "cli/exit_codes.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <csignal>

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-READ");

// The bytes a HEX or S-record file holds from `address` on, as srec_cat reads them.
QByteArray decoded(const QString& path, const char* format, quint32 address, const QString& out) {
    QProcess srec_cat;
    srec_cat.start(QStringLiteral(SREC_CAT),
                   {path, QLatin1String(format), QStringLiteral("-offset"),
                    QStringLiteral("-0x%1").arg(address, 0, 16), QStringLiteral("-o"), out,
                    QStringLiteral("-Binary")});
    EXPECT_TRUE(srec_cat.waitForFinished(10000));
    EXPECT_EQ(srec_cat.exitCode(), 0) << srec_cat.readAllStandardError().toStdString();
    QFile f(out);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

class Read : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        chip = add_chip(PORT);
        flash = pattern(static_cast<int>(chip->flash_size()), 21);
        chip->set_flash(flash);
    }
    QByteArray flash_at(quint32 address, int size) const {
        return flash.mid(static_cast<int>(address - FLASH_BASE), size);
    }
    CliRun read(quint32 address, quint32 size, const QString& output,
                QStringList more = QStringList()) {
        return run(QStringList{QStringLiteral("read"),
                               QStringLiteral("0x") + QString::number(address, 16),
                               QString::number(size), QStringLiteral("-o"), output,
                               QStringLiteral("--port"), PORT} +
                   more);
    }
    std::shared_ptr<SimulatedChip> chip;
    QByteArray flash;
};

// Ranges that start, end or both off a word boundary, single bytes, and a range across a 64 KiB
// boundary (where Intel HEX needs a new extended address record), in each output format.
TEST_F(Read, EveryRangeAndFormatHoldsExactlyTheFlashBytes) {
    const struct {
        quint32 address;
        quint32 size;
    } ranges[] = {{FLASH_BASE, 4},          {FLASH_BASE + 1, 1},    {FLASH_BASE + 3, 2},
                  {FLASH_BASE + 2, 11},     {FLASH_BASE + 8, 1000}, {FLASH_BASE + 0xFFF5, 37},
                  {FLASH_BASE + 0x3FFFD, 3}};
    const struct {
        const char* name;
        const char* srec_cat_format; // nullptr: raw
    } formats[] = {{"out.bin", nullptr},
                   {"out.hex", "-Intel"},
                   {"out.srec", "-Motorola"},
                   {"out.S37", "-Motorola"}};
    for (const auto& range : ranges) {
        for (const auto& format : formats) {
            SCOPED_TRACE(testing::Message() << format.name << " at 0x" << std::hex << range.address
                                            << " size " << std::dec << range.size);
            const QString path = dir.filePath(QLatin1String(format.name));
            QFile::remove(path);
            const CliRun r = read(range.address, range.size, path);
            ASSERT_EQ(r.code, exit_code::OK) << r;
            const QByteArray bytes = format.srec_cat_format
                                         ? decoded(path, format.srec_cat_format, range.address,
                                                   dir.filePath(QStringLiteral("decoded.bin")))
                                         : content(path);
            EXPECT_EQ(bytes, flash_at(range.address, static_cast<int>(range.size)));
        }
    }
    // One CMD_RDREG per word, each at a word boundary.
    EXPECT_TRUE(chip->breaches().isEmpty());
}

TEST_F(Read, ReadsOneWordPerRequestAtTheChosenRate) {
    const CliRun r = read(FLASH_BASE + 6, 10, dir.filePath(QStringLiteral("o.bin")),
                          {QStringLiteral("--baud"), QStringLiteral("1500000")});
    ASSERT_EQ(r.code, exit_code::OK) << r;
    // The configuration register for the flash size, then the words 4..15 cover bytes 6..15.
    EXPECT_EQ(chip->received_commands().count(CMD_RDREG), 1 + 3);
    for (const WireRecord& w : chip->wire_log()) {
        if (static_cast<uint8_t>(w.bytes[1]) == CMD_RDREG) {
            EXPECT_EQ(w.host_baud, 1500000);
        }
    }
    EXPECT_EQ(chip->baudrate(), DEFAULT_BAUD); // switched back before the port closed
}

// A flash mostly erased: the chip's CRC shows which 2 KiB blocks read erased, and only the others
// are read word by word; the bytes are the flash's all the same.
TEST_F(Read, BlocksTheChipShowsErasedAreNotReadWordByWord) {
    QByteArray mostly_blank(static_cast<int>(chip->flash_size()), '\xFF');
    mostly_blank.replace(0, 0x4000, flash.left(0x4000)); // eight blocks of data
    mostly_blank[0x9001] = '\x00';                       // and one byte in the block at 0x9000
    chip->set_flash(mostly_blank);
    const QString path = dir.filePath(QStringLiteral("blank.bin"));
    const CliRun r = read(FLASH_BASE + 2, 0x10000 - 3, path);
    ASSERT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(content(path), mostly_blank.mid(2, 0x10000 - 3));
    // The flash size, then the words of the nine blocks that hold data.
    EXPECT_EQ(chip->received_commands().count(CMD_RDREG), 1 + 9 * 512);
    EXPECT_TRUE(chip->breaches().isEmpty());
}

TEST_F(Read, ARefusedWordIsNamedByAddressAndLeavesNoFile) {
    const QString path = dir.filePath(QStringLiteral("refused.bin"));
    chip->add_fault(status_on(CMD_RDREG, 1, /*skip=*/1 + 5)); // the sixth word of the range
    const CliRun r = read(FLASH_BASE + 0x100, 64, path, {QStringLiteral("--json")});
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1) << r;
    EXPECT_EQ(failed[0].value(QStringLiteral("error")).toString(),
              QStringLiteral("Read_reg error at 0x08000114"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A 128 KiB chip: the range lies inside the family's largest flash, so only the chip can refuse
// it (a range past the largest flash is refused before any port is opened, below).
TEST_F(Read, PastTheEndOfTheChipsFlashTheChipRefuses) {
    SimulatedChipConfig small;
    small.config_register = 0;
    const auto small_chip = add_chip(QStringLiteral("SIM-SMALL"), small);
    const CliRun r = run({QStringLiteral("read"), QStringLiteral("0x0801fffc"), QStringLiteral("8"),
                          QStringLiteral("-o"), dir.filePath(QStringLiteral("end.bin")),
                          QStringLiteral("--port"), QStringLiteral("SIM-SMALL")});
    EXPECT_EQ(r.code, exit_code::REFUSED) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("Read_reg error at 0x08020000"))) << r;
}

TEST_F(Read, PastTheEndOfTheLargestFlashIsRefusedBeforeThePortOpens) {
    const CliRun r =
        read(FLASH_BASE + chip->flash_size() - 3, 8, dir.filePath(QStringLiteral("end.bin")));
    EXPECT_EQ(r.code, exit_code::USAGE) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("passes the end of the flash (0x0803FFFF)"))) << r;
    EXPECT_TRUE(chip->wire_log().isEmpty()) << "the port was never opened";
}

// Ctrl-C while words come in: the word in hand completes, nothing more is asked, no file is left,
// and the run says how far it got.
TEST_F(Read, InterruptMidReadStopsBetweenWordsAndLeavesNoFile) {
    const QString path = dir.filePath(QStringLiteral("stopped.bin"));
    int reads = 0;
    chip->set_request_hook([&reads](uint8_t cmd) {
        if (cmd == CMD_RDREG && ++reads == 1 + 10)
            std::raise(SIGINT);
    });
    const CliRun r = read(FLASH_BASE, 400, path, {QStringLiteral("--json")});
    chip->set_request_hook(nullptr);
    EXPECT_EQ(r.code, exit_code::INTERRUPTED) << r;
    EXPECT_EQ(chip->received_commands().count(CMD_RDREG), 1 + 10);
    EXPECT_FALSE(QFileInfo::exists(path));
    const QVector<QJsonObject> failed = r.events(QStringLiteral("failed"));
    ASSERT_EQ(failed.size(), 1) << r;
    const QJsonObject range = failed[0].value(QStringLiteral("images")).toArray()[0].toObject();
    EXPECT_EQ(range.value(QStringLiteral("read")).toInt(), 40);
    EXPECT_EQ(range.value(QStringLiteral("state")).toString(), QStringLiteral("partial"));
}

TEST_F(Read, UsageErrorsReachNoChip) {
    const QString out = dir.filePath(QStringLiteral("u.bin"));
    const QStringList cases[] = {
        {QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("16")},
        {QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("0"),
         QStringLiteral("-o"), out},
        {QStringLiteral("read"), QStringLiteral("0xFFFFFFFC"), QStringLiteral("8"),
         QStringLiteral("-o"), out},
        {QStringLiteral("read"), QStringLiteral("0x08000000"), QStringLiteral("-o"), out},
        {QStringLiteral("info"), QStringLiteral("-o"), out},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const CliRun r = run(c + QStringList{QStringLiteral("--port"), PORT});
        EXPECT_EQ(r.code, exit_code::USAGE) << r;
    }
    EXPECT_TRUE(chip->received_commands().isEmpty());
}

// Three bytes changed in two 2 KiB blocks: --diff names each with both values, and reads back only
// the blocks the chip's CRC check refuses.
TEST_F(Read, VerifyDiffListsTheFirstDifferingAddresses) {
    const QByteArray image = flash.left(0x3000);
    QByteArray changed = flash;
    changed[0x0805] = static_cast<char>(changed[0x0805] ^ 0x40);
    changed[0x2FFE] = static_cast<char>(~changed[0x2FFE]);
    changed[0x2FFF] = static_cast<char>(changed[0x2FFF] ^ 1);
    chip->set_flash(changed);
    const QString path = file(QStringLiteral("image.bin"), image) + QStringLiteral("@0x08000000");
    const CliRun r = run({QStringLiteral("verify"), QStringLiteral("--diff"),
                          QStringLiteral("--json"), QStringLiteral("--port"), PORT, path});
    EXPECT_EQ(r.code, exit_code::VERIFY_FAILED) << r;
    const QVector<QJsonObject> diffs = r.events(QStringLiteral("differences"));
    ASSERT_EQ(diffs.size(), 1) << r;
    const QJsonArray list = diffs[0].value(QStringLiteral("differences")).toArray();
    const struct {
        const char* address;
        int offset;
    } expected[] = {{"0x08000805", 0x0805}, {"0x08002FFE", 0x2FFE}, {"0x08002FFF", 0x2FFF}};
    ASSERT_EQ(list.size(), 3) << r;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject d = list[i].toObject();
        EXPECT_EQ(d.value(QStringLiteral("address")).toString(),
                  QLatin1String(expected[i].address));
        EXPECT_EQ(d.value(QStringLiteral("chip")).toInt(),
                  static_cast<quint8>(changed[expected[i].offset]));
        EXPECT_EQ(d.value(QStringLiteral("image")).toInt(),
                  static_cast<quint8>(image[expected[i].offset]));
    }
    // The flash size, then two refused 2 KiB blocks of 512 words each.
    EXPECT_EQ(chip->received_commands().count(CMD_RDREG), 1 + 2 * 512);
    // Without --diff nothing is read back.
    chip->clear_log();
    const CliRun plain = run({QStringLiteral("verify"), QStringLiteral("--port"), PORT, path});
    EXPECT_EQ(plain.code, exit_code::VERIFY_FAILED) << plain;
    EXPECT_EQ(chip->received_commands().count(CMD_RDREG), 1);
}
