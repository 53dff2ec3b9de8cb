// Text firmware as editors leave it, and ELF files that are not for this chip, written with and
// without an address: each lands exactly where srec_cat puts the clean file (expected.bin, made
// by the build from the toolchain's own HEX), or is refused before any port is opened, with the
// flash untouched.

#include "cli_fixture.h"
#include "firmware_variants.h"

#include "cli/exit_codes.h"

using namespace bootloader;

namespace {

const QString PORT = QStringLiteral("SIM-VARIANT");
constexpr char PRESET = '\xA5'; // what the fixture's flash holds before a write

QByteArray read_build_file(const char* name) {
    QFile f(QStringLiteral(TEST_FIRMWARE_DIR "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QVector<FirmwareVariant> all_variants() {
    using namespace firmware_variants;
    return text_variants("hex", read_build_file("fw.hex"), QStringLiteral(".hex")) +
           text_variants("srec", read_build_file("fw.srec"), QStringLiteral(".srec")) +
           elf_variants(read_build_file("fw.elf"));
}

// "" when every program byte (one srec_cat puts there whatever the gap is filled with) is in
// `flash`, else the first that is not. Gap bytes may read erased: the chip erases whole units.
std::string first_program_difference(const QByteArray& flash) {
    const QByteArray gap_kept = read_build_file("expected.bin");
    const QByteArray gap_erased = read_build_file("expected_erased_gap.bin");
    if (gap_kept.isEmpty() || gap_kept.size() != gap_erased.size())
        return "the build makes expected.bin and expected_erased_gap.bin";
    for (int at = 0; at < gap_kept.size(); ++at) {
        const bool program = gap_kept[at] == gap_erased[at];
        if (program ? flash[at] != gap_kept[at]
                    : flash[at] != gap_kept[at] && flash[at] != gap_erased[at])
            return "differs at offset " + std::to_string(at);
    }
    return "";
}

class WrittenVariant : public CliFixture, public testing::WithParamInterface<FirmwareVariant> {};

TEST_P(WrittenVariant, IsTheCleanFilesBytesOrRefusedWithTheFlashUntouched) {
    const FirmwareVariant& v = GetParam();
    ASSERT_FALSE(v.content.isEmpty()) << "the build makes the test firmware";
    const QByteArray expected = read_build_file("expected.bin");
    ASSERT_FALSE(expected.isEmpty());
    const QString path = file(v.file_name, v.content);
    for (const bool with_address : {false, true}) {
        const auto chip = add_chip(PORT + (with_address ? QStringLiteral("-AT") : QString()));
        const QString argument = with_address ? path + QStringLiteral("@0x08000000") : path;
        const CliRun r = run({QStringLiteral("write"), argument, QStringLiteral("--port"),
                              PORT + (with_address ? QStringLiteral("-AT") : QString())});
        const QByteArray flash = chip->flash();
        if (v.readable && !with_address) {
            EXPECT_EQ(r.code, exit_code::OK) << r;
            EXPECT_EQ(first_program_difference(flash), "");
            EXPECT_EQ(flash.mid(expected.size()).count(PRESET), flash.size() - expected.size());
        } else {
            EXPECT_EQ(r.code, exit_code::FILE_ERROR) << "address given: " << with_address << r;
            EXPECT_TRUE(r.err.contains(v.file_name)) << "the message names the file\n" << r;
            EXPECT_EQ(flash.count(PRESET), flash.size()) << "the flash was touched";
            EXPECT_TRUE(chip->wire_log().isEmpty()) << "a frame was sent";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WrittenVariant, testing::ValuesIn(all_variants()),
                         [](const testing::TestParamInfo<FirmwareVariant>& info) {
                             return info.param.name;
                         });

// Only --raw writes a text file as it is, byte for byte, at its address.
TEST_F(WrittenVariant, RawWritesATextFileByteForByte) {
    const auto chip = add_chip(PORT);
    const QByteArray text = "; not firmware, but wanted in flash\nline two\n";
    const QString path = file(QStringLiteral("notes.txt"), text);
    CliRun r = run({QStringLiteral("write"), path + QStringLiteral("@0x08001000"),
                    QStringLiteral("--port"), PORT});
    EXPECT_EQ(r.code, exit_code::FILE_ERROR) << r;
    EXPECT_TRUE(r.err.contains(QStringLiteral("plain text"))) << r;
    r = run({QStringLiteral("write"), QStringLiteral("--raw"), path + QStringLiteral("@0x08001000"),
             QStringLiteral("--port"), PORT});
    EXPECT_EQ(r.code, exit_code::OK) << r;
    EXPECT_EQ(chip->flash().mid(0x1000, text.size()), text);
    r = run(
        {QStringLiteral("write"), QStringLiteral("--raw"), path, QStringLiteral("--port"), PORT});
    EXPECT_EQ(r.code, exit_code::USAGE) << "--raw without an address\n" << r;
}

} // namespace
