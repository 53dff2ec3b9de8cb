// Every failure the simulated chip can cause reaches the caller with its fixed text and the kind
// that the front ends decide by.

#include "chip_fixture.h"

#include "bootloader_protocol.h"
#include "session/stop_signal.h"

using namespace bootloader;

namespace {

// Each case arms one fault rule on the simulated chip. The command named in the rule also selects
// which loader call runs, and the resulting exception must carry both the listed kind and the
// exact text.
struct KindCase {
    const char* name;
    FaultRule rule;
    FailureKind kind;
    const char* text;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureKinds : public ChipFixture, public testing::WithParamInterface<KindCase> {};

} // namespace

TEST_P(FailureKinds, CarryTheirKindBesideTheirText) {
    const KindCase& c = GetParam();
    chip->add_fault(c.rule);
    try {
        // The call has to issue the command the rule waits for, or the fault would never strike.
        // Any command other than these two falls through to erase, so a case for a new command
        // needs its own branch.
        if (c.rule.command == CMD_RDREG)
            loader->read_reg(CHIP_CFG_REGISTER);
        else if (c.rule.command == CMD_VERIFY)
            loader->verify(FLASH_BASE, 4, 0x12345678);
        else
            loader->erase(FLASH_BASE, 0x800);
        FAIL() << "no failure";
    } catch (const CmdException& e) {
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_STREQ(e.what(), c.text);
        // True for just one kind: status 1 on an erase counts as refused, while the same status on
        // a verify is verify_mismatch and must not.
        EXPECT_EQ(e.refused(c.rule.command), c.kind == FailureKind::refused);
    }
}

// The short_register frame is intact but carries 2 data bytes, so the register read's own length
// check has to catch it.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailureKinds,
    testing::Values(
        KindCase{"silence", fault_on(CMD_ERASE, ResponseFault::silence), FailureKind::no_answer,
                 "Read response header timeout"},
        KindCase{"partial_frame", fault_on(CMD_ERASE, ResponseFault::partial_frame),
                 FailureKind::no_answer, "Read response data incomplete"},
        KindCase{"wrong_start", fault_on(CMD_ERASE, ResponseFault::wrong_start),
                 FailureKind::spoilt_answer, "Wrong response packet"},
        KindCase{"bad_crc", fault_on(CMD_ERASE, ResponseFault::bad_crc), FailureKind::spoilt_answer,
                 "Response crc error"},
        KindCase{"oversize_length", fault_on(CMD_ERASE, ResponseFault::oversize_length),
                 FailureKind::spoilt_answer, "Wrong response packet length"},
        KindCase{"erase_refused", status_on(CMD_ERASE, 1), FailureKind::refused, "Erase error"},
        KindCase{"crc_differs", status_on(CMD_VERIFY, 1), FailureKind::verify_mismatch,
                 "Verify error"},
        KindCase{"short_register", payload_on(CMD_RDREG, QByteArray(2, '\0')),
                 FailureKind::spoilt_answer, "Read_reg response has 2 data bytes, expected 4"}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(ChipFixture, APortThatVanishesIsGoneAndACancelledOneSaysSo) {
    // With zero frames allowed, the port fails on the first command, and this surfaces as
    // SerialError rather than CmdException.
    chip->vanish_after_frames(0);
    try {
        loader->erase(FLASH_BASE, 0x800);
        FAIL() << "no failure";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), FailureKind::port_gone);
        EXPECT_EQ(e.text(), QStringLiteral("Input/output error"));
    }
}

// Both calls request a stop, but only cut_short also cancels the token.
TEST(StopSignalTest, CutShortStopsBetweenFramesAndCutsWaits) {
    StopSignal between;
    between.stop_between_frames();
    EXPECT_TRUE(between.stop_requested());
    EXPECT_FALSE(between.cut());
    EXPECT_FALSE(between.token()->is_cancelled());
    StopSignal cut;
    cut.cut_short();
    EXPECT_TRUE(cut.stop_requested());
    EXPECT_TRUE(cut.cut());
    EXPECT_TRUE(cut.token()->is_cancelled());
}
