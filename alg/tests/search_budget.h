// Budgets of engine commands for the prime and key searches. The library waits and searches
// without time-outs, so a fault that keeps a search from ending would otherwise hang its test
// until the test runner's time limit; under a budget the engine model refuses the first command
// beyond it and the test fails within seconds, with a breach naming the search.
//
// Measured with the default engine (strict, timed) over 1000 seeds (300 at 1024 bits), with every
// candidate taking one division by each of the 53 table primes: a prime search of b bits takes
// about 19 b commands on average (1221 at 64 bits, 9916 at 512, 16342 at 1024; the sieve and the
// density of primes predict about 18.5 b + 90), and its length is close to exponentially
// distributed: the longest took 5.6 to 6.8 times the average. (While the trial division stopped
// at the first prime that divided a candidate, 2000 seeds gave about 5.5 b, the longest 6 to 9
// times the average.) A key of n bits takes two searches of n / 2 bits, again for each prime pair
// that the exponent rejects (one pair in nine for e = 17, three in four for e = 3); over 300 seeds
// the longest 2048-bit key took 10 average searches of 1024 bits.
#ifndef ALG_TESTS_SEARCH_BUDGET_H
#define ALG_TESTS_SEARCH_BUDGET_H

#include <cstdint>
#include <string>

#include "sae_engine.h"

namespace search_budget {

// The average commands of a prime search of `bits` bits, rounded up.
constexpr uint64_t typical_prime_search(unsigned bits) {
    return 20 * uint64_t{bits} + 100;
}

// 30 averages: over three times the longest search measured; a correct search needs more once in
// e^30 (10^13) searches.
constexpr uint64_t prime_search(unsigned bits) {
    return 30 * typical_prime_search(bits);
}

// A key's work is close to exponentially distributed too, with an average of two searches per
// expected prime pair: 8 averages for e = 3 (ebitlen 2), under 2.3 otherwise. The budget is 20 of
// the key's averages for e = 3 and 20 of 2.4 otherwise: a correct key needs more once in 10^8.
constexpr uint64_t key_generation(unsigned nbitlen, unsigned ebitlen) {
    return (ebitlen == 2 ? 160 : 48) * typical_prime_search(nbitlen / 2u);
}

// Any one test's engine work apart from its searches: over six times the heaviest such test (a
// reduction test of 154000 commands).
constexpr uint64_t kTestWork = 1000000;

// Puts the next engine work under a budget named `work`; on leaving the scope the test's own
// budget applies again, afresh.
class Scope {
public:
    Scope(std::string work, uint64_t commands, std::string test_work)
        : test_work_(std::move(test_work)) {
        kelvo::sae::EngineModel::instance().set_command_budget(commands, std::move(work));
    }
    ~Scope() { kelvo::sae::EngineModel::instance().set_command_budget(kTestWork, test_work_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::string test_work_;
};

} // namespace search_budget

#endif // ALG_TESTS_SEARCH_BUDGET_H
