// Fixture of the PKA tests: an engine just powered on (strict, with commands and clears that take
// polls drawn from the test's seed) and opened with rsa_init, a reproducible random stream, and the
// engine model's contract check after every test (a breach means the library broke an engine rule,
// even if the result looked right).
#ifndef ALG_TESTS_PKA_FIXTURE_H
#define ALG_TESTS_PKA_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "Pkarith.h"
#include "algorithm.h"
#include "rng_host.h"
#include "sae_engine.h"

class PkaTest : public ::testing::Test {
protected:
    static kelvo::sae::EngineModel& model() { return kelvo::sae::EngineModel::instance(); }

    void SetUp() override {
        model().power_on_reset(); // strict and timed
        model().set_timing_seed(0x5EED0000u + seed_offset());
        kelvo::rng::seed(0x5EED0000u + seed_offset());
        rsa_init();
    }
    void TearDown() override {
        for (const std::string& breach : model().breaches()) {
            ADD_FAILURE() << "engine contract breach: " << breach;
        }
        rsa_close();
        kelvo::rng::use_os();
    }
    // Lets a test ask for a stream of its own.
    virtual uint64_t seed_offset() const { return 0; }
};

#endif // ALG_TESTS_PKA_FIXTURE_H
