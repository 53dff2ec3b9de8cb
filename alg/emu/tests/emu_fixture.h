// Fixture of the tests on the shipped Thumb code, linked with the C library firmware is to link
// (newlib-nano): one emulated chip for the whole process (its translated code is kept between
// tests), the engine model powered on afresh, the reproducible random stream the host tests use,
// and the model's contract check after every test. A fault of the emulated run, an engine memory
// access other than an aligned word among them, throws EmulationFault, which fails the test with
// the runner's message.
#ifndef ALG_EMU_TESTS_EMU_FIXTURE_H
#define ALG_EMU_TESTS_EMU_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "bigint_oracle.h"
#include "emulated_chip.h"
#include "rng_host.h"
#include "sae_engine.h"

class EmuTest : public ::testing::Test {
protected:
    using Bytes = kelvo::emu::Bytes;
    using Returns = kelvo::emu::Returns;

    static kelvo::emu::EmulatedChip& chip() {
        static kelvo::emu::ChipImage image(KELVO_EMU_IMAGE);
        static kelvo::emu::EmulatedChip chip(image);
        return chip;
    }
    static kelvo::sae::EngineModel& model() { return kelvo::sae::EngineModel::instance(); }

    void SetUp() override {
        model().power_on_reset();
        chip().power_on_reset();
        chip().set_instruction_budget(kelvo::emu::kDefaultInstructionBudget);
        // The library reaches engine memory through whole aligned words only, by choice: any other
        // access stops the run (stricter than the hardware, which takes single bytes too).
        chip().set_engine_memory_access(kelvo::emu::EngineMemoryAccess::words_only);
        kelvo::rng::seed(0x5EED0000u);
    }
    void TearDown() override {
        for (const std::string& breach : model().breaches()) {
            ADD_FAILURE() << "engine contract breach: " << breach;
        }
        chip().set_exact(false);
        kelvo::rng::use_os();
    }

    uint32_t call(const std::string& function, std::initializer_list<uint32_t> args,
                  Returns returns = Returns::u32) {
        return chip().call(function, args, returns);
    }
    uint32_t place(const Bytes& data) { return chip().place(data); }
    // An output buffer of len bytes, filled with a byte the result must overwrite or leave.
    uint32_t out(std::size_t len, uint8_t fill = 0xEE) { return chip().reserve(len, fill); }
    Bytes read(uint32_t address, std::size_t len) { return chip().read(address, len); }
    mpz_class value(uint32_t address, std::size_t len) {
        return oracle::from_bytes(chip().read(address, len));
    }
    void open_engine() { ASSERT_EQ(call("rsa_init", {}, Returns::u8), 0u); }
};

// A test with the engine open from the start and closed at the end.
class EmuEngineTest : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        open_engine();
    }
    void TearDown() override {
        if (!HasFailure()) { // after a fault the engine may be mid-command
            call("rsa_close", {}, Returns::u8);
        }
        EmuTest::TearDown();
    }
};

#endif // ALG_EMU_TESTS_EMU_FIXTURE_H
