// The prime search's trial divisions as the engine sees them, through the model's command hook, for
// the host build and the emulated chip alike (both drive the same model). A two-word division with
// the byte-order bits clear is one candidate's division by one table prime (the residue table's
// divisions run with the bits set); a candidate's divisions begin with the divisor 3, and the
// dividend's low word is the candidate's own.
#ifndef ALG_TESTS_TRIAL_DIVISION_LOG_H
#define ALG_TESTS_TRIAL_DIVISION_LOG_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Pairloom.h"
#include "algorithm.h"
#include "sae_engine.h"

namespace trial_division {

struct Division {
    uint32_t low_word; // the candidate's low 32 bits
    uint32_t residue;  // (candidate div 2^32) mod divisor, the residue table's entry
    uint32_t divisor;
    // Whether the divisor divides the candidate: residue * 2^32 + low word, reduced.
    bool divides() const { return ((uint64_t{residue} << 32) + low_word) % divisor == 0; }
};

class Log {
public:
    explicit Log(kelvo::sae::EngineModel& model) : model_(model) {
        model_.set_command_hook([this](uint32_t command) { record(command); });
    }
    ~Log() { model_.set_command_hook(nullptr); }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    const std::vector<std::vector<Division>>& candidates() const { return candidates_; }
    uint64_t residue_table_divisions() const { return residue_table_divisions_; }

private:
    uint32_t word(unsigned offset) const {
        const uint8_t* b = model_.memory() + offset;
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    void record(uint32_t command) {
        if (command != SAE_CMD_DIV) {
            return;
        }
        if ((model_.peek_register(SAE_CR_OFFSET) & SAE_CR_BYTE_SWAP) != 0) {
            ++residue_table_divisions_;
            return;
        }
        const Division d = {word(SAE_DIV_OFFSET + 8), word(SAE_DIV_OFFSET + 4),
                            word(SAE_DIV_OFFSET)};
        if (d.divisor == PrimeTable[0] || candidates_.empty()) {
            candidates_.emplace_back();
        }
        candidates_.back().push_back(d);
    }

    kelvo::sae::EngineModel& model_;
    std::vector<std::vector<Division>> candidates_;
    uint64_t residue_table_divisions_ = 0;
};

// Checks that every candidate of the log took one division by each table prime, in the table's
// order, on its own low word, whether a prime divided it or not, and that the model's count of
// divisions is exactly that work and the residue tables'. Candidates that a table prime divides
// must be among them (else the check proves nothing about stopping early): returns how many.
inline unsigned expect_the_same_work_for_every_candidate(const Log& log,
                                                         const kelvo::sae::CommandCounts& counts,
                                                         const std::string& what) {
    unsigned divisible = 0;
    for (std::size_t c = 0; c < log.candidates().size(); ++c) {
        const std::vector<Division>& divisions = log.candidates()[c];
        EXPECT_EQ(divisions.size(), PAIRLOOM_PRIME_COUNT) << what << ", candidate " << c;
        bool any = false;
        for (std::size_t i = 0; i < divisions.size() && i < PAIRLOOM_PRIME_COUNT; ++i) {
            EXPECT_EQ(divisions[i].divisor, PrimeTable[i]) << what << ", candidate " << c;
            EXPECT_EQ(divisions[i].low_word, divisions[0].low_word) << what << ", candidate " << c;
            any = any || divisions[i].divides();
        }
        divisible += any ? 1 : 0;
    }
    EXPECT_EQ(counts.of(SAE_CMD_DIV),
              PAIRLOOM_PRIME_COUNT * log.candidates().size() + log.residue_table_divisions())
        << what;
    EXPECT_EQ(log.residue_table_divisions() % PAIRLOOM_PRIME_COUNT, 0u) << what;
    return divisible;
}

} // namespace trial_division

#endif // ALG_TESTS_TRIAL_DIVISION_LOG_H
