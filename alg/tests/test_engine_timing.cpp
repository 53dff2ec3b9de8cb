// The engine model's timing and its memory rules, driven through the registers and the bus as
// firmware and an emulated CPU do: a command or clear shows its effect only when its bit is first
// read as 0, any touch in between is a breach, and memory holds junk until the first clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "algorithm.h"
#include "engine_steps.h"
#include "sae_engine.h"

using kelvo::sae::EngineModel;

namespace {

// Fixture for tests that talk to the shared engine model directly. Each test begins with the
// engine enabled and its memory zeroed by a finished clear, so a test needs to store only the
// nonzero bytes of its operands.
class EngineTiming : public ::testing::Test {
protected:
    EngineModel& model = EngineModel::instance();

    void SetUp() override {
        // The reset leaves junk in memory, so the clear has to follow it, and the wait has to come
        // last: the wipe takes effect only once a poll reads the clear bit as 0.
        model.power_on_reset();
        NORVA_SAE->SAEHCR = SAE_HCR_ENABLE | SAE_HCR_CLEAR;
        engine_steps::wait_clear();
    }
    void TearDown() override { model.power_on_reset(); }

    // Matches any part of any breach recorded so far, so a caller can give just the telling
    // fragment of a message.
    bool found(const std::string& part) const {
        return std::any_of(model.breaches().begin(), model.breaches().end(),
                           [&](const std::string& b) { return b.find(part) != std::string::npos; });
    }
    static bool all_zero(const uint8_t* p, std::size_t n) {
        return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    }
    // Starts A <- A + B over 16 bits with A = 5, B = 7.
    static void start_add() {
        // Only the low bytes are stored. The 16-bit add also takes in byte 1 of A and B, so the
        // sum is 12 only if an earlier clear left those bytes zero.
        PKA_A_AREA[0] = 5;
        PKA_B_AREA[0] = 7;
        NORVA_SAE->SAEGPR2 = 0;
        NORVA_SAE->SAEGPR3 = 16;
        // Writing the command starts the engine, so operands and bit length must already be in
        // place; touching them after this line is a breach.
        NORVA_SAE->SAEGPR0 = PKA_CMD_ADD;
    }
    // The OR keeps the enable bit, but it reads SAEHCR before writing it. If a clear is already
    // running, that read counts as one of its polls.
    static void start_clear() { NORVA_SAE->SAEHCR |= SAE_HCR_CLEAR; }
};

TEST_F(EngineTiming, CommandShowsItsEffectOnlyWhenTheBusyBitFirstReadsZero) {
    for (unsigned polls : {1u, 3u, 8u}) {
        // Equal bounds fix the number of busy polls, so the loop below can count them exactly.
        model.set_poll_range(polls, polls);
        engine_steps::clear();
        const uint64_t before = model.counts().busy_polls;
        start_add();
        EXPECT_NE(PKA_A_AREA[0], 12) << "the sum shows before the command is seen finished";
        for (unsigned i = 0; i < polls; ++i) {
            EXPECT_NE(NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY, 0u) << "poll " << i << " of " << polls;
            // Reading A through the plain array while the command runs is no breach, as the final
            // check shows; a read over the bus would be.
            EXPECT_NE(PKA_A_AREA[0], 12);
        }
        // This single read both sees the busy bit at 0 and makes the sum appear. With 3 polls,
        // reads one to three show busy and this is the fourth.
        EXPECT_EQ(NORVA_SAE->SAEGPR0, PKA_CMD_ADD & ~SAE_GPR0_BUSY);
        EXPECT_EQ(PKA_A_AREA[0], 12);
        EXPECT_EQ(PKA_A_AREA[1], 0);
        // The read that finds the command finished is not counted, so the difference is exactly
        // the busy reads.
        EXPECT_EQ(model.counts().busy_polls - before, polls);
        EXPECT_FALSE(model.busy());
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(model.breaches().empty()) << model.breaches().front();
}

TEST_F(EngineTiming, StatusShowsOnlyWhenTheBusyBitFirstReadsZero) {
    model.set_poll_range(2, 2);
    PKA_A_AREA[0] = 9;
    PKA_B_AREA[0] = 9;
    // The register is loaded with the very code the compare will end with, so the loop also shows
    // that a leftover value cannot pass for a result while the compare runs.
    NORVA_SAE->SAEGPR1 = PKA_CMP_EQUAL;
    NORVA_SAE->SAEGPR2 = 0;
    NORVA_SAE->SAEGPR3 = 9;
    NORVA_SAE->SAEGPR0 = PKA_CMD_CMP;
    for (int i = 0; i < 2; ++i) {
        const uint32_t status = NORVA_SAE->SAEGPR1;
        EXPECT_TRUE(status != PKA_CMP_EQUAL && status != PKA_CMP_GREATER && status != PKA_CMP_LESS)
            << "a compare code in SAEGPR1 before the compare is seen finished: " << status;
        EXPECT_NE(NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY, 0u);
    }
    EXPECT_EQ(NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY, 0u);
    EXPECT_EQ(NORVA_SAE->SAEGPR1, PKA_CMP_EQUAL);
    EXPECT_TRUE(model.breaches().empty());
}

TEST_F(EngineTiming, ClearWipesOnlyWhenItsBitFirstReadsZero) {
    model.set_poll_range(2, 2);
    // Filled before the clear starts, since a write during it would be a breach; the nonzero
    // pattern makes the moment of the wipe visible.
    std::memset(SAE_RAM, 0x5A, SAE_RAM_SIZE);
    const uint64_t before = model.counts().clear_polls;
    start_clear();
    EXPECT_FALSE(all_zero(SAE_RAM, SAE_RAM_SIZE)) << "wiped before the clear is seen finished";
    EXPECT_NE(NORVA_SAE->SAEHCR & SAE_HCR_CLEAR, 0u);
    EXPECT_NE(NORVA_SAE->SAEHCR & SAE_HCR_CLEAR, 0u);
    EXPECT_EQ(NORVA_SAE->SAEHCR, SAE_HCR_ENABLE);
    EXPECT_TRUE(all_zero(SAE_RAM, SAE_RAM_SIZE));
    EXPECT_EQ(model.counts().clear_polls - before, 2u);
    EXPECT_TRUE(model.breaches().empty());
}

// Every way of touching the engine while it works, each found and named.
TEST_F(EngineTiming, TouchWhileBusyIsABreach) {
    struct Case {
        const char* name;
        bool clear; // what runs: a clear, else a command
        std::function<void()> touch;
        const char* breach;
    };
    // Offsets in the expected texts count from the start of engine memory: B begins at 0x800, so
    // its byte 3 is reported as 0x803.
    const Case cases[] = {
        {"memory written as a plain array during a command", false, [] { PKA_B_AREA[3] = 1; },
         "engine memory written at offset 0x803 while command 0x80 ran"},
        {"memory written as a plain array during a clear", true, [] { SAE_RAM[0x1234] = 1; },
         "engine memory written at offset 0x1234 while a clear ran"},
        {"memory written over the bus during a command", false,
         [this] { model.on_ram_write(0x10, 4, 1); }, "engine memory written at offset 0x10"},
        {"memory read over the bus during a command", false,
         [this] { (void)model.on_ram_read(0x200, 1); }, "engine memory read at offset 0x200"},
        {"memory read over the bus during a clear", true,
         [this] { (void)model.on_ram_read(0x0, 2); }, "read at offset 0x0 while a clear ran"},
        {"command during a command", false, [] { NORVA_SAE->SAEGPR0 = PKA_CMD_SUB; },
         "SAEGPR0 written"},
        {"command during a clear", true, [] { NORVA_SAE->SAEGPR0 = PKA_CMD_ADD; },
         "started while a clear ran"},
        {"bit length during a command", false, [] { NORVA_SAE->SAEGPR3 = 8; }, "SAEGPR3 written"},
        {"byte order during a command", false, [] { NORVA_SAE->SAECR = SAE_CR_BYTE_SWAP; },
         "SAECR written"},
        {"clear during a command", false, [] { start_clear(); }, "SAEHCR written"},
        {"second clear during a clear", true, [] { start_clear(); }, "written while a clear ran"},
        {"disable during a clear", true, [] { NORVA_SAE->SAEHCR = 0; },
         "written while a clear ran"},
    };
    for (const Case& c : cases) {
        // Runs again for every case, because the fixture's own call covers only the first and each
        // touch leaves the engine disturbed.
        SetUp();
        // Three busy polls keep the work going through the touch, even when start_clear's own read
        // of SAEHCR uses one of them.
        model.set_poll_range(3, 3);
        if (c.clear) {
            start_clear();
        } else {
            start_add();
        }
        c.touch();
        // Both bits are waited for, whichever operation was started, and the breach is looked up
        // only afterwards, so one recorded as late as the finishing poll is still found.
        engine_steps::wait_clear();
        engine_steps::wait_bit(NORVA_SAE->SAEGPR0, SAE_GPR0_BUSY, "command");
        EXPECT_TRUE(found(c.breach)) << c.name << ": no breach mentioning '" << c.breach << "'";
    }
}

TEST_F(EngineTiming, PollCountsComeFromTheSeedAndLenientIsInstant) {
    // Restarts the timing from the seed and returns the busy polls of 200 adds. The count is taken
    // before the clear that ends each round.
    auto draw = [this](uint64_t seed) {
        model.set_timing_seed(seed);
        std::vector<uint64_t> polls;
        for (int i = 0; i < 200; ++i) {
            const uint64_t before = model.counts().busy_polls;
            start_add();
            engine_steps::wait_bit(NORVA_SAE->SAEGPR0, SAE_GPR0_BUSY, "command");
            polls.push_back(model.counts().busy_polls - before);
            engine_steps::clear();
        }
        return polls;
    };
    const std::vector<uint64_t> first = draw(99), again = draw(99), other = draw(100);
    EXPECT_EQ(first, again) << "the same seed gives the same timing";
    EXPECT_NE(first, other);
    // No poll range is set in this test, so 1 and 8 are the ends of the range in force after
    // SetUp. The seed fixes the draws, so the result does not vary between runs.
    EXPECT_EQ(*std::min_element(first.begin(), first.end()), 1u) << "never instant by default";
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 8u);

    model.set_lenient();
    EXPECT_FALSE(model.strict());
    // The last draw ended with a clear, so the 12 found in A below comes from this add, with no
    // poll in between.
    start_add();
    EXPECT_FALSE(model.busy()) << "the lenient engine finishes inside the write";
    EXPECT_EQ(PKA_A_AREA[0], 12);
    EXPECT_TRUE(model.breaches().empty());
}

TEST_F(EngineTiming, MemoryHoldsJunkAfterPowerOnAndEnableUntilTheFirstClear) {
    // SetUp has already cleared the memory, so a new power-on is needed to see the junk.
    model.power_on_reset();
    EXPECT_FALSE(all_zero(SAE_RAM, SAE_RAM_SIZE)) << "after power-on";
    NORVA_SAE->SAEHCR = SAE_HCR_ENABLE | SAE_HCR_CLEAR;
    engine_steps::wait_clear();
    EXPECT_TRUE(all_zero(SAE_RAM, SAE_RAM_SIZE));
    // Memory is all zero here, so nonzero bytes after the next write can come only from enabling
    // the engine again, this time without the clear bit.
    NORVA_SAE->SAEHCR = 0;
    NORVA_SAE->SAEHCR = SAE_HCR_ENABLE;
    EXPECT_FALSE(all_zero(SAE_RAM, SAE_RAM_SIZE)) << "after a new enable";
    engine_steps::clear();
    EXPECT_TRUE(all_zero(SAE_RAM, SAE_RAM_SIZE));
    EXPECT_TRUE(model.breaches().empty());
}

TEST_F(EngineTiming, PrecomputationScramblesWhatMustBeCopiedAfterItAndKeepsA) {
    PKA_N_AREA[0] = 0x0B;
    // Least significant byte first: 0x010B is 256 + 11 = 267, which lies between 256 and 511 and
    // so needs 9 bits.
    PKA_N_AREA[1] = 0x01; // N = 267, 9 bits
    PKA_A_AREA[0] = 0x42;
    NORVA_SAE->SAEGPR2 = 0;
    NORVA_SAE->SAEGPR3 = 9;
    engine_steps::run(PKA_CMD_MGMR_CALC);
    EXPECT_EQ(PKA_A_AREA[0], 0x42) << "A may be in place before the pre-computation";
    EXPECT_TRUE(all_zero(PKA_A_AREA + 1, PKA_A_SIZE - 1));
    // E and B were zero after SetUp, so nonzero bytes here were put there by the pre-computation,
    // which would equally overwrite an operand copied in too early.
    EXPECT_FALSE(all_zero(PKA_E_AREA, 4)) << "E copied before the pre-computation would survive";
    EXPECT_FALSE(all_zero(PKA_B_AREA, 4)) << "B copied before the pre-computation would survive";
    EXPECT_TRUE(model.breaches().empty());
}

TEST_F(EngineTiming, BusAccessesAreLittleEndianOfOneTwoOrFourBytes) {
    model.on_ram_write(0x100, 4, 0x11223344u);
    EXPECT_EQ(PKA_E_AREA[0], 0x44);
    EXPECT_EQ(PKA_E_AREA[3], 0x11);
    // The bytes from 0x100 are 44 33 22 11, so two bytes from 0x101 are 33 22, read as 0x2233. E
    // starts at offset 0x100.
    EXPECT_EQ(model.on_ram_read(0x101, 2), 0x2233u);
    EXPECT_EQ(model.on_ram_read(0x103, 1), 0x11u);
    model.on_ram_write(0x104, 2, 0xABCDu);
    // Only two bytes were written at 0x104; the upper half reads as zero because 0x106 and 0x107
    // are untouched since the clear.
    EXPECT_EQ(model.on_ram_read(0x104, 4), 0xABCDu);
    EXPECT_TRUE(model.breaches().empty());
    (void)model.on_ram_read(0x100, 3);
    // Starts inside memory but ends two bytes past it, so the whole span must be checked and not
    // just the offset.
    model.on_ram_write(SAE_RAM_SIZE - 2, 4, 0);
    (void)model.on_register_read(0x38);
    // The list was empty just before, so exactly one breach comes from each of the three bad
    // accesses.
    EXPECT_EQ(model.breaches().size(), 3u);
    EXPECT_TRUE(found("read of 3 bytes"));
    EXPECT_TRUE(found("write of 4 bytes at 0x1ffe"));
    EXPECT_TRUE(found("read of no register at offset 0x38"));
}

} // namespace
