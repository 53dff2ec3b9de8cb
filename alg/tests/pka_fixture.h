// Fixture of the PKA tests: an engine just powered on (strict, with commands and clears that take
// polls drawn from the test's seed) and opened with rsa_init, a reproducible random stream, a
// budget of engine commands (so a loop that never ends fails the test at once), and the engine
// model's contract check after every test (a breach means the library broke an engine rule, even
// if the result looked right).
#ifndef ALG_TESTS_PKA_FIXTURE_H
#define ALG_TESTS_PKA_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "Pkarith.h"
#include "algorithm.h"
#include "rng_host.h"
#include "sae_engine.h"
#include "search_budget.h"

class PkaTest : public ::testing::Test {
protected:
    static kelvo::sae::EngineModel& model() { return kelvo::sae::EngineModel::instance(); }

    void SetUp() override {
        model().power_on_reset(); // strict and timed
        model().set_timing_seed(0x5EED0000u + seed_offset());
        kelvo::rng::seed(0x5EED0000u + seed_offset());
        model().set_command_budget(search_budget::kTestWork, test_work());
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

    // The engine work until the end of the scope is `search`, bounded by `commands`.
    static search_budget::Scope budget(const std::string& search, uint64_t commands) {
        return search_budget::Scope(search, commands, test_work());
    }
    static search_budget::Scope prime_search_budget(unsigned bits) {
        return budget("rsa_get_prime of " + std::to_string(bits) + " bits",
                      search_budget::prime_search(bits));
    }
    static search_budget::Scope key_generation_budget(const std::string& function, unsigned nbitlen,
                                                      unsigned ebitlen) {
        return budget(function + " of " + std::to_string(nbitlen) + " bits",
                      search_budget::key_generation(nbitlen, ebitlen));
    }

private:
    static std::string test_work() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("the engine work of ") + test->test_suite_name() + "." + test->name();
    }
};

#endif // ALG_TESTS_PKA_FIXTURE_H
