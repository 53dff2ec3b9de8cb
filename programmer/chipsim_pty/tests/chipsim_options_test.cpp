// The command line of kelvo-chipsim: what each option makes of the chip, and a clear refusal of
// anything it can't follow.

#include "chipsim_pty/chipsim_options.h"

#include <gtest/gtest.h>

using namespace bootloader;

namespace {

// Takes only what follows the program name, as parse_chipsim_options() expects. fromLatin1 turns
// each byte into one character, so a tab or a space in a literal reaches the parser unchanged.
QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromLatin1(a);
    return out;
}

TEST(ChipsimOptions, DefaultsArePacedLargeFlashInTheBootloader) {
    const ChipsimOptions o = parse_chipsim_options({});
    EXPECT_TRUE(o.pacing);
    // Pacing shows up twice in the result, in the pacing flag and in the chip's timing, and the
    // two must agree. ChipOptions checks the opposite pair for --no-pacing.
    EXPECT_TRUE(o.chip.timing.line_time);
    EXPECT_GT(o.chip.timing.program_per_chunk.count(), 0);
    // The flash size is not kept as a number: the options hold the chip's configuration register,
    // and the size is derived from it.
    EXPECT_EQ(flash_size_for_config(o.chip.config_register), FLASH_SIZE_LARGE);
    EXPECT_TRUE(o.chip.bootloader_running);
    EXPECT_TRUE(o.chip.flash_file.isEmpty());
    EXPECT_TRUE(o.faults.empty());
    // -1 stands for never; main() arms the vanishing only for values above 0.
    EXPECT_EQ(o.vanish_after_frames, -1);
    EXPECT_TRUE(o.modem_socket_dir.isEmpty());
    EXPECT_EQ(o.chip.erase_unit, 2048u);
    EXPECT_EQ(o.chip.erased_value, 0xFF);
}

// Without --serial the chip takes the serial number kept beside its flash, or a fresh one.
TEST(ChipsimOptions, SerialNumber) {
    EXPECT_TRUE(parse_chipsim_options({}).chip.serial_number.isEmpty());
    // The valid lengths are tested at both ends, 1 and 64 characters; the middle one shows that a
    // space counts as printable.
    for (const char* serial : {"X", "KX3310-BOARD 7",
                               "0123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_EQ(parse_chipsim_options(args({"--serial", serial})).chip.serial_number,
                  QByteArray(serial));
}

TEST(ChipsimOptions, EraseUnitAndErasedByte) {
    // Numbers may be hexadecimal or decimal: 0x4000 gives 16384 here, and 131072 below equals
    // 0x20000.
    const ChipsimOptions o =
        parse_chipsim_options(args({"--erase-unit", "0x4000", "--erased-byte", "0x00"}));
    EXPECT_EQ(o.chip.erase_unit, 16384u);
    EXPECT_EQ(o.chip.erased_value, 0x00);
    // The unit may be the whole flash, of whichever size was asked for.
    EXPECT_EQ(parse_chipsim_options(args({"--flash-size", "0x20000", "--erase-unit", "131072"}))
                  .chip.erase_unit,
              0x20000u);
}

TEST(ChipsimOptions, ChipOptions) {
    const ChipsimOptions o = parse_chipsim_options(
        args({"--flash", "f.bin", "--flash-size", "0x20000", "--in-application", "--no-pacing",
              "--vanish-after", "7", "--modem-socket-dir", "/tmp/x", "--exit-with-parent"}));
    EXPECT_EQ(o.chip.flash_file, QStringLiteral("f.bin"));
    EXPECT_EQ(flash_size_for_config(o.chip.config_register), FLASH_SIZE_SMALL);
    EXPECT_FALSE(o.chip.bootloader_running);
    EXPECT_FALSE(o.pacing);
    // --no-pacing must also zero the programming and erase times, not just clear the flag, or the
    // chip would still take time over those commands.
    EXPECT_FALSE(o.chip.timing.line_time);
    EXPECT_EQ(o.chip.timing.program_per_chunk.count(), 0);
    EXPECT_EQ(o.chip.timing.erase_per_unit.count(), 0);
    EXPECT_EQ(o.vanish_after_frames, 7);
    EXPECT_EQ(o.modem_socket_dir, QStringLiteral("/tmp/x"));
    EXPECT_TRUE(o.exit_with_parent);
    // The same option in decimal: 262144 is 0x40000, the larger of the two sizes accepted.
    EXPECT_EQ(flash_size_for_config(
                  parse_chipsim_options(args({"--flash-size", "262144"})).chip.config_register),
              FLASH_SIZE_LARGE);
}

// One command line and the single rule it must produce. The skip and times fields are what
// COMMAND[:SKIP[:TIMES]] yields, 0 and 1 when left out.
struct RuleCase {
    std::vector<const char*> arguments;
    ResponseFault fault;
    int command;
    int skip;
    int times;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase. A failing case is then shown as its command line instead of raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) {
    for (const char* a : c.arguments)
        *os << a << ' ';
}

class FaultRules : public testing::TestWithParam<RuleCase> {};

TEST_P(FaultRules, BecomeTheChipsRules) {
    // args() takes an initializer list and can't be given the parameter's vector, hence the loop.
    QStringList list;
    for (const char* a : GetParam().arguments)
        list << QString::fromLatin1(a);
    const ChipsimOptions o = parse_chipsim_options(list);
    // Has to be an ASSERT: with no rule parsed, going on would read faults[0] out of bounds.
    ASSERT_EQ(o.faults.size(), 1u);
    const FaultRule& r = o.faults[0];
    EXPECT_EQ(r.fault, GetParam().fault);
    EXPECT_EQ(r.command, GetParam().command);
    EXPECT_EQ(r.skip, GetParam().skip);
    EXPECT_EQ(r.times, GetParam().times);
    // The status is compared only for --refuse, whose rules carry 1; for the other faults this
    // test leaves it open.
    if (r.fault == ResponseFault::status) {
        EXPECT_EQ(r.status, 1);
    }
}

// A command may be given by name, by number or as "any". "flash:3:2" splits into CMD_FLASH, skip
// 3, times 2, while "16" and "0x11" (17) select CMD_BAUDRATE and CMD_VERSION by value.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultRules,
    testing::Values(
        RuleCase{{"--silence", "sync"}, ResponseFault::silence, CMD_SYNC, 0, 1},
        RuleCase{{"--silence", "any:0:forever"}, ResponseFault::silence, ANY_COMMAND, 0, FOREVER},
        RuleCase{{"--bad-crc", "verify:2"}, ResponseFault::bad_crc, CMD_VERIFY, 2, 1},
        RuleCase{{"--refuse", "flash:3:2"}, ResponseFault::status, CMD_FLASH, 3, 2},
        RuleCase{{"--refuse", "16"}, ResponseFault::status, CMD_BAUDRATE, 0, 1},
        RuleCase{{"--refuse", "0x11"}, ResponseFault::status, CMD_VERSION, 0, 1},
        RuleCase{{"--bad-crc", "wropt0"}, ResponseFault::bad_crc, CMD_WROPT0, 0, 1},
        RuleCase{{"--silence", "rdreg"}, ResponseFault::silence, CMD_RDREG, 0, 1}));

// A command line and the complete text of its UsageError, compared exactly, so rewording a message
// means changing it here too.
struct BadCase {
    std::vector<const char*> arguments;
    const char* text;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    for (const char* a : c.arguments)
        *os << a << ' ';
}

class BadCommandLines : public testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLines, AreRefusedWithTheReason) {
    QStringList list;
    for (const char* a : GetParam().arguments)
        list << QString::fromLatin1(a);
    try {
        parse_chipsim_options(list);
        // Without this an accepted command line would pass unnoticed, since the only check sits in
        // the handler.
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), GetParam().text);
    }
}

// Several cases sit just past a limit: a serial number of 65 characters, or 0 for a count that
// starts at 1. The erase unit's upper limit follows the flash size, so 0x40000 is refused with a
// 0x20000 flash and the message names 131072. 3000 is within range but no power of two; 128 is a
// power of two but below 256. An empty value and a missing one are told apart, as the two --flash
// cases show.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCommandLines,
    testing::Values(
        BadCase{{"--refuse", "bogus"}, "--refuse: unknown command \"bogus\""},
        BadCase{{"--silence", "256"}, "--silence: unknown command \"256\""},
        BadCase{{"--bad-crc", "sync:x"},
                "--bad-crc skip: \"x\" is not a whole number of at least 0"},
        BadCase{{"--refuse", "sync:0:0"},
                "--refuse times: \"0\" is not a whole number of at least 1"},
        BadCase{{"--refuse", "sync:0:1:2"},
                "--refuse: \"sync:0:1:2\" is not COMMAND[:SKIP[:TIMES]]"},
        BadCase{{"--vanish-after", "0"},
                "--vanish-after: \"0\" is not a whole number of at least 1"},
        BadCase{{"--flash-size", "0x30000"},
                "--flash-size: \"0x30000\" is neither 0x20000 nor 0x40000"},
        BadCase{{"--flash", ""}, "--flash: the file name is empty"},
        BadCase{{"--serial", ""}, "--serial: \"\" is not 1 to 64 printable characters"},
        BadCase{{"--serial", "tab\there"},
                "--serial: \"tab\there\" is not 1 to 64 printable characters"},
        BadCase{{"--serial", "01234567890123456789012345678901234567890123456789012345678901234"},
                "--serial: \"01234567890123456789012345678901234567890123456789012345678901234\" "
                "is not 1 to 64 printable characters"},
        BadCase{{"--erase-unit", "3000"},
                "--erase-unit: \"3000\" is not a power of two from 256 to 262144"},
        BadCase{{"--flash-size", "0x20000", "--erase-unit", "0x40000"},
                "--erase-unit: \"0x40000\" is not a power of two from 256 to 131072"},
        BadCase{{"--erase-unit", "128"},
                "--erase-unit: \"128\" is not a power of two from 256 to 262144"},
        BadCase{{"--erased-byte", "0x7F"}, "--erased-byte: \"0x7F\" is neither 0xFF nor 0x00"},
        BadCase{{"--pacing"}, "Unknown option 'pacing'."},
        BadCase{{"--flash"}, "Missing value after '--flash'."},
        BadCase{{"extra"}, "unexpected argument \"extra\""}));

} // namespace
