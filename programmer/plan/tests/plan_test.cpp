// The download plan's checks, and carrying a plan out on the simulated chip.

#include "chip_fixture.h"
#include "chip_requests.h"
#include "plan/flash_plan.h"
#include "plan/plan_runner.h"
#include "plan_event_log.h"
#include "random_bytes.h"
#include "wire.h"

using namespace bootloader;

namespace {

// Keeps the size at 64 bits so that cases can describe images larger than the address space.
ImageSpan span(const char* name, quint32 address, quint64 size) {
    return {QString::fromLatin1(name), address, size};
}

// The text a check throws, or "" when it passes.
template <typename Check> std::string error_of(Check check) {
    // Only a PlanError becomes text; an exception of another type goes through and fails the test.
    try {
        check();
        return "";
    } catch (const PlanError& e) {
        return e.what();
    }
}

// A list of images and the exact message check_spans must throw for it; an empty error means the
// list is accepted.
struct SpanCase {
    const char* name;
    SpanList spans;
    std::string error;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckSpans : public testing::TestWithParam<SpanCase> {};

// Compares the whole message, so a change of wording, digits or the order of the names fails here
// too.
TEST_P(CheckSpans, RefusesBytesPast32BitsAndOverlapsNamingBoth) {
    EXPECT_EQ(error_of([] { check_spans(GetParam().spans); }), GetParam().error);
}

// The last byte is address + size - 1: 0xFFFFFF00 + 0x101 - 1 = 0x100000000, one past the top,
// while size 0x100 ends exactly at 0xFFFFFFFF. The shared range runs from the higher start to the
// lower end. Names follow the list and not the addresses: in later_pair b at 0x2000 comes before c
// at 0x1FF8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSpans,
    testing::Values(
        SpanCase{"last_byte_at_top_of_address_space", {span("a.bin", 0xFFFFFF00, 0x100)}, ""},
        SpanCase{"one_byte_past",
                 {span("a.bin", 0xFFFFFF00, 0x101)},
                 "Address beyond 32 bits: 0x100000000, the last byte of a.bin at 0xFFFFFF00"},
        SpanCase{"far_past",
                 {span("ok.bin", 0x08000000, 16), span("big.bin", 0xFFFFFFFF, 0x100000000)},
                 "Address beyond 32 bits: 0x1FFFFFFFE, the last byte of big.bin at 0xFFFFFFFF"},
        SpanCase{"adjacent_images", {span("a", 0x1000, 0x100), span("b", 0x1100, 0x100)}, ""},
        SpanCase{"adjacent_images_in_reverse_order",
                 {span("b", 0x1100, 0x100), span("a", 0x1000, 0x100)},
                 ""},
        SpanCase{"one_shared_byte",
                 {span("a", 0x1000, 0x100), span("b", 0x10FF, 0x100)},
                 "a (0x00001000 to 0x000010FF) overlaps b (0x000010FF to 0x000011FE); both cover "
                 "0x000010FF to 0x000010FF"},
        SpanCase{"second_inside_first_named_in_list_order",
                 {span("outer", 0x1000, 0x1000), span("inner", 0x1800, 1)},
                 "outer (0x00001000 to 0x00001FFF) overlaps inner (0x00001800 to 0x00001800); both "
                 "cover 0x00001800 to 0x00001800"},
        SpanCase{"later_pair", // the first image overlaps nothing; the second and third do
                 {span("a", 0x0, 0x10), span("b", 0x2000, 0x10), span("c", 0x1FF8, 0x10)},
                 "b (0x00002000 to 0x0000200F) overlaps c (0x00001FF8 to 0x00002007); both cover "
                 "0x00002000 to 0x00002007"},
        SpanCase{"same_start",
                 {span("a", 0x10, 4), span("b", 0x10, 4)},
                 "a (0x00000010 to 0x00000013) overlaps b (0x00000010 to 0x00000013); both cover "
                 "0x00000010 to 0x00000013"},
        SpanCase{"empty_image_inside_another_overlaps_nothing",
                 {span("a", 0x1000, 0x100), span("empty", 0x1010, 0)},
                 ""}),
    [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

// One image against a flash of flash_size bytes that starts at FLASH_BASE; an empty error means it
// fits.
struct FitCase {
    const char* name;
    ImageSpan image;
    quint32 flash_size;
    std::string error;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckFits : public testing::TestWithParam<FitCase> {};

// Wraps the single image in a SpanList, since the check takes a list.
TEST_P(CheckFits, NamesTheFileAndTheAddressOutsideFlash) {
    const FitCase& c = GetParam();
    EXPECT_EQ(error_of([&] { check_fits(SpanList{c.image}, FLASH_BASE, c.flash_size); }), c.error);
}

// Ends are inclusive: 300000 is 0x493E0, so the image ends at 0x08000000 + 0x493E0 - 1 =
// 0x080493DF. An image that starts too low is reported by its start even if its end lies inside.
// An empty image has no last byte and is judged by its address: 0x08040000, just after the flash,
// passes and 0x08040001 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFits,
    testing::Values(
        FitCase{"whole_large_flash", span("a.bin", 0x08000000, 0x40000), 0x40000, ""},
        FitCase{"one_byte_too_many", span("a.bin", 0x08000000, 0x40001), 0x40000,
                "a.bin ends at 0x08040000, beyond the flash (0x08000000 to 0x0803FFFF)"},
        FitCase{"300_KB_on_256_KiB", span("/fw/app.bin", 0x08000000, 300000), 0x40000,
                "/fw/app.bin ends at 0x080493DF, beyond the flash (0x08000000 to 0x0803FFFF)"},
        FitCase{"fits_large_not_small", span("b.bin", 0x0801FF00, 0x200), 0x20000,
                "b.bin ends at 0x080200FF, beyond the flash (0x08000000 to 0x0801FFFF)"},
        FitCase{"last_byte_of_small_flash", span("b.bin", 0x0801FFFF, 1), 0x20000, ""},
        FitCase{"before_flash", span("c.bin", 0x07FFFFFF, 2), 0x40000,
                "c.bin starts at 0x07FFFFFF, before the flash (0x08000000 to 0x0803FFFF)"},
        FitCase{"at_zero", span("c.bin", 0, 16), 0x20000,
                "c.bin starts at 0x00000000, before the flash (0x08000000 to 0x0801FFFF)"},
        FitCase{"end_far_past_32_bits", span("d.bin", 0x08000000, 0x100000000), 0x40000,
                "d.bin ends at 0x107FFFFFF, beyond the flash (0x08000000 to 0x0803FFFF)"},
        FitCase{"empty_at_end_of_flash", span("e.bin", 0x08040000, 0), 0x40000, ""},
        FitCase{"empty_past_end", span("e.bin", 0x08040001, 0), 0x40000,
                "e.bin ends at 0x08040001, beyond the flash (0x08000000 to 0x0803FFFF)"}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Plan entries carry bytes instead of a size, so the ranges in the messages show that sizes come
// from the data: 10 bytes from 0x08000000 end at 0x08000009, and 3 bytes from 0x08000005 end at
// 0x08000007.
TEST(Plan, SpansOfAPlanAreItsNamesAddressesAndSizes) {
    const FlashPlan plan{{QStringLiteral("a"), 0x08000000, QByteArray(10, 'x')},
                         {QStringLiteral("b"), 0x08000005, QByteArray(3, 'y')}};
    EXPECT_EQ(error_of([&] { check_plan(plan); }),
              "a (0x08000000 to 0x08000009) overlaps b (0x08000005 to 0x08000007); both cover "
              "0x08000005 to 0x08000007");
    // The flash here starts at 0x08000006, inside a, so this also shows that the base is taken
    // from the argument. Its end is 0x08000006 + 0x100 - 1 = 0x08000105.
    EXPECT_EQ(error_of([&] { check_fits(plan, 0x08000006, 0x100); }),
              "a starts at 0x08000000, before the flash (0x08000006 to 0x08000105)");
}

// Gives each parameter its own simulated chip, whose configuration register holds that value.
// ChipFixture already brings the test base class, so only the parameter interface is added.
class FlashSize : public ChipFixture, public testing::WithParamInterface<uint32_t> {
protected:
    SimulatedChipConfig config() override {
        SimulatedChipConfig c;
        c.config_register = GetParam();
        return c;
    }
};

// Low bits 00 mean 0x20000 bytes and the other three patterns 0x40000.
TEST_P(FlashSize, FollowsTheLowTwoBitsOfTheConfigurationRegister) {
    const uint32_t expected = (GetParam() & 3) == 0 ? 0x20000 : 0x40000;
    EXPECT_EQ(read_flash_size(*loader), expected);
    // Exactly one register read may reach the chip, with no second read and no other command.
    EXPECT_EQ(understood_writes(), QVector<QByteArray>{frame(CMD_RDREG, le32({0x10002010}))});
}

// 0 to 3 cover the four patterns. The rest set higher bits, which must not count: 4 and 0xFFFFFFFC
// end in 00 and give 0x20000, 0xFFFFFFFF gives 0x40000.
INSTANTIATE_TEST_SUITE_P(RegisterValues, FlashSize,
                         testing::Values(0u, 1u, 2u, 3u, 4u, 0xFFFFFFFCu, 0xFFFFFFFFu));

using RunPlan = ChipFixture;

TEST_F(RunPlan, WritesEachImageInChunksAndReportsEveryStep) {
    // 1025 bytes make two full chunks of 512 and a last one of a single byte, so the remainder is
    // covered as well.
    const QByteArray a = random_bytes(1025, 1);
    const QByteArray b = random_bytes(3, 2);
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE + 0x100, a},
                         {QStringLiteral("b"), FLASH_BASE + 0x3000, b}};
    EventLog log;
    std::atomic<bool> keep_going{true};
    EXPECT_EQ(run_plan(*loader, plan, log, keep_going), PlanOutcome::completed);

    // Each image is erased over its whole range, written and checked before the next begins. The
    // chunks of a go to 0x100, 0x300 and 0x500 above the base, each 0x200 further on.
    EXPECT_EQ(requests(*chip),
              (QVector<QByteArray>{
                  frame(CMD_ERASE, le32({FLASH_BASE + 0x100, 1025})),
                  frame(CMD_FLASH, le32({FLASH_BASE + 0x100, 512}) + a.mid(0, 512)),
                  frame(CMD_FLASH, le32({FLASH_BASE + 0x300, 512}) + a.mid(512, 512)),
                  frame(CMD_FLASH, le32({FLASH_BASE + 0x500, 1}) + a.mid(1024)),
                  frame(CMD_VERIFY, le32({FLASH_BASE + 0x100, 1025, zlib_crc(a)})),
                  frame(CMD_ERASE, le32({FLASH_BASE + 0x3000, 3})),
                  frame(CMD_FLASH, le32({FLASH_BASE + 0x3000, 3}) + b),
                  frame(CMD_VERIFY, le32({FLASH_BASE + 0x3000, 3, zlib_crc(b)})),
                  // b's erase may reach a on a chip with larger sectors: a is checked again.
                  frame(CMD_VERIFY, le32({FLASH_BASE + 0x100, 1025, zlib_crc(a)})),
              }));
    // The "wrote" numbers are running totals for the image, not chunk sizes. The second check of a
    // adds no line, so "verified 0" appears once.
    EXPECT_EQ(log.events,
              (QStringList{QStringLiteral("start 0"), QStringLiteral("erased 0"),
                           QStringLiteral("wrote 0 512"), QStringLiteral("wrote 0 1024"),
                           QStringLiteral("wrote 0 1025"), QStringLiteral("verified 0"),
                           QStringLiteral("start 1"), QStringLiteral("erased 1"),
                           QStringLiteral("wrote 1 3"), QStringLiteral("verified 1")}));
    // Looks at the chip's memory itself, so the result doesn't rest only on the CRC answers.
    EXPECT_EQ(chip->flash().mid(0x100, 1025), a);
    EXPECT_EQ(chip->flash().mid(0x3000, 3), b);
}

TEST_F(RunPlan, VerifyOnlySendsNothingButCrcChecks) {
    const QByteArray a = random_bytes(700, 3);
    QByteArray flash = chip->flash();
    // Puts a in place beforehand, because this mode writes nothing. The second image is all 0xFF
    // and matches flash that is still erased.
    flash.replace(0x40, a.size(), a);
    chip->set_flash(flash);
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE + 0x40, a},
                         {QStringLiteral("erased"), FLASH_BASE + 0x2000, QByteArray(9, '\xFF')}};
    EventLog log;
    std::atomic<bool> keep_going{true};
    EXPECT_EQ(run_plan(*loader, plan, log, keep_going, PlanMode::verify_only),
              PlanOutcome::completed);
    EXPECT_EQ(requests(*chip),
              (QVector<QByteArray>{
                  frame(CMD_VERIFY, le32({FLASH_BASE + 0x40, 700, zlib_crc(a)})),
                  frame(CMD_VERIFY, le32({FLASH_BASE + 0x2000, 9, zlib_crc(plan[1].data)}))}));
    // There are no "erased" or "wrote" lines, and the images are still taken in plan order.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("start 0"), QStringLiteral("verified 0"),
                                       QStringLiteral("start 1"), QStringLiteral("verified 1")}));
    // The memory must be byte for byte what it was before the run.
    EXPECT_EQ(chip->flash(), flash);
}

TEST_F(RunPlan, AMismatchSaysWhichImageAndKeepsTheChipsText) {
    const QByteArray a = random_bytes(64, 4);
    // The first image matches erased flash and passes, so the failure falls on the second and the
    // index can't be right merely by being 0.
    const FlashPlan plan{{QStringLiteral("erased"), FLASH_BASE, QByteArray(64, '\xFF')},
                         {QStringLiteral("a"), FLASH_BASE + 0x100, a}};
    EventLog log;
    std::atomic<bool> keep_going{true};
    try {
        run_plan(*loader, plan, log, keep_going, PlanMode::verify_only);
        // Reached only if run_plan returns without throwing.
        ADD_FAILURE() << "flash that differs passed its check";
    } catch (const VerifyMismatch& e) {
        EXPECT_STREQ(e.what(), "Verify error");
        // The index counts from 0 in plan order, so 1 is the image named a.
        EXPECT_EQ(e.index, 1);
    }
    // The failing image has started but gets no "verified" line.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("start 0"), QStringLiteral("verified 0"),
                                       QStringLiteral("start 1")}));
}

TEST_F(RunPlan, ACheckThatGetsNoAnswerIsNoMismatch) {
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE, random_bytes(64, 6)}};
    // The chip stays silent on the CRC request, so nothing is learned about the flash, and the
    // error has to say that instead of claiming a difference.
    chip->add_fault(fault_on(CMD_VERIFY, ResponseFault::silence));
    EventLog log;
    std::atomic<bool> keep_going{true};
    try {
        run_plan(*loader, plan, log, keep_going, PlanMode::verify_only);
        ADD_FAILURE() << "a silent chip passed the check";
    } catch (const VerifyMismatch&) {
        // Handlers are tried in order, so a mismatch ends up here even if it is a CmdException as
        // well.
        ADD_FAILURE() << "a timeout was reported as flash that differs";
    } catch (const CmdException& e) {
        EXPECT_STREQ(e.what(), "Read response header timeout");
    }
}

TEST_F(RunPlan, AStopSendsNothingMore) {
    const QByteArray a = random_bytes(1024, 5);
    const FlashPlan plan{{QStringLiteral("a"), FLASH_BASE, a}};
    std::atomic<bool> keep_going{true};
    // The stop comes while the first chunk is written: the second is never sent.
    struct StopAfterFirstChunk : EventLog {
        std::atomic<bool>* flag;
        void chunk_written(int i, qint64 n) override {
            // Records the chunk before clearing the flag, so the log still shows the write that
            // was finished.
            EventLog::chunk_written(i, n);
            flag->store(false);
        }
    } log;
    // Has to be set before the run, because chunk_written stores through this pointer and nothing
    // else sets it.
    log.flag = &keep_going;
    EXPECT_EQ(run_plan(*loader, plan, log, keep_going), PlanOutcome::stopped);
    // Of the two 512-byte chunks only the first is sent, and no CRC check follows it.
    EXPECT_EQ(chip->received_commands(), (QVector<int>{CMD_ERASE, CMD_FLASH}));

    // Empties the list of received commands, so that the last expectation sees the second run
    // alone. keep_going is still false, so that run must stop before its first request.
    chip->clear_log();
    EXPECT_EQ(run_plan(*loader, plan, log, keep_going, PlanMode::verify_only),
              PlanOutcome::stopped);
    EXPECT_TRUE(chip->received_commands().isEmpty());
}

} // namespace
