// The engine model's bound on runaway work: the command beyond a budget is refused and ends the
// run with the name of the work, and so does a wait for a bit that never changes. This is what
// turns a search that never ends into a test failure within seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "algorithm.h"
#include "engine_steps.h"
#include "sae_engine.h"
#include "sae_host_bus.h"

using kelvo::sae::EngineModel;
using kelvo::sae::RunawayWork;

namespace {

class EngineBudget : public ::testing::Test {
protected:
    EngineModel& model = EngineModel::instance();

    void SetUp() override {
        model.power_on_reset();
        NORVA_SAE->SAEHCR = SAE_HCR_ENABLE | SAE_HCR_CLEAR;
        NORVA_SAE->SAECR = SAE_CR_PKA;
        engine_steps::wait_clear();
        NORVA_SAE->SAEGPR2 = 0;
        NORVA_SAE->SAEGPR3 = 8; // compare two zero bytes: a command that is always valid
    }
    // Starts one compare and waits for it; what the register boundary throws passes through.
    static void compare() { engine_steps::run(PKA_CMD_CMP); }
};

TEST_F(EngineBudget, CommandBeyondTheBudgetIsRefusedAndEndsTheRunNamingTheWork) {
    for (uint64_t budget : {1u, 7u, 300u}) {
        SCOPED_TRACE(budget);
        SetUp();
        model.set_command_budget(budget, "the search under test");
        for (uint64_t i = 0; i < budget; ++i) {
            ASSERT_NO_THROW(compare()) << "command " << i + 1 << " is within the budget";
        }
        ASSERT_TRUE(model.breaches().empty());
        const uint64_t started = model.counts().pka_total();
        try {
            compare();
            ADD_FAILURE() << "the command beyond the budget ran";
        } catch (const RunawayWork& stop) {
            EXPECT_NE(std::string(stop.what()).find("the search under test did not end"),
                      std::string::npos)
                << stop.what();
        }
        EXPECT_EQ(model.counts().pka_total(), started) << "the refused command never started";
        EXPECT_FALSE(model.busy());
        ASSERT_EQ(model.breaches().size(), 1u);
        EXPECT_EQ(model.breaches()[0].find("the search under test did not end"), 0u);
        // The bound is lifted with the breach, so whoever cleans up afterwards can.
        model.clear_breaches();
        EXPECT_NO_THROW(compare());
        EXPECT_NO_THROW(engine_steps::clear());
        EXPECT_TRUE(model.breaches().empty());
    }
}

TEST_F(EngineBudget, NoBudgetAfterPowerOnOrWhenLifted) {
    model.set_command_budget(3, "lifted");
    model.set_command_budget(0, "lifted");
    for (int i = 0; i < 10; ++i) {
        ASSERT_NO_THROW(compare());
    }
    model.set_command_budget(3, "reset");
    model.power_on_reset();
    SetUp();
    for (int i = 0; i < 10; ++i) {
        ASSERT_NO_THROW(compare());
    }
    EXPECT_TRUE(model.breaches().empty());
}

TEST_F(EngineBudget, AWaitForABitThatNeverChangesEndsTheRun) {
    struct Wait {
        const char* what;
        bool command_running;
        SAE_REG& reg;
        uint32_t bit;
        uint32_t ends_when; // the value of `bit` the wait is for
        const char* reported;
    };
    const Wait waits[] = {
        // The busy bit awaited with the wrong sense on an idle engine.
        {"for busy when idle", false, NORVA_SAE->SAEGPR0, SAE_GPR0_BUSY, SAE_GPR0_BUSY, "SAEGPR0"},
        // The end of a command awaited on the clear bit, which never moves it on.
        {"for a command on the clear bit", true, NORVA_SAE->SAEHCR, SAE_HCR_CLEAR, SAE_HCR_CLEAR,
         "SAEHCR"},
    };
    for (const Wait& w : waits) {
        SCOPED_TRACE(w.what);
        SetUp();
        if (w.command_running) {
            NORVA_SAE->SAEGPR0 = PKA_CMD_CMP;
        }
        try {
            // Twice the model's bound, so that a model without it fails here instead of hanging.
            for (int i = 0; i < 2000000 && (w.reg & w.bit) != w.ends_when; ++i) {
            }
            ADD_FAILURE() << "the wait was not stopped";
        } catch (const RunawayWork& stop) {
            const std::string text = stop.what();
            EXPECT_EQ(text.find(std::string(w.reported) + " read 1000000 times in a row"), 0u)
                << text;
            EXPECT_NE(text.find("a wait that never ends"), std::string::npos) << text;
        }
        ASSERT_EQ(model.breaches().size(), 1u);
        model.clear_breaches();
    }
}

TEST_F(EngineBudget, WaitsThatEndAreNoRunawayHoweverLongOrOften) {
    // A slow engine: each command keeps its busy bit for more polls than the runaway bound.
    model.set_poll_range(1200000, 1200000);
    NORVA_SAE->SAEGPR0 = PKA_CMD_CMP;
    uint64_t polls = 0;
    while ((NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY) != 0) {
        ++polls;
    }
    EXPECT_EQ(polls, 1200000u);
    model.set_poll_range(1, 8);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_NO_THROW(compare());
    }
    EXPECT_TRUE(model.breaches().empty());
}

} // namespace
