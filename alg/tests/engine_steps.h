// Engine steps for tests that drive the engine themselves: start a clear or a command and poll its
// bit, as firmware does, but give up after a bounded number of polls with a message saying what
// never finished.
#ifndef ALG_TESTS_ENGINE_STEPS_H
#define ALG_TESTS_ENGINE_STEPS_H

#include <gtest/gtest.h>

#include <cstdint>

#include "algorithm.h"

namespace engine_steps {

// Far more polls than the model ever draws for one command.
constexpr unsigned kPollBound = 10000;

// Polls `reg` until `bit` reads 0; false (and a test failure) if it never does.
inline bool wait_bit(SAE_REG& reg, uint32_t bit, const char* what) {
    for (unsigned i = 0; i < kPollBound; ++i) {
        if ((reg & bit) == 0) {
            return true;
        }
    }
    ADD_FAILURE() << what << " still busy after " << kPollBound << " polls";
    return false;
}

inline void wait_clear() {
    wait_bit(NORVA_SAE->SAEHCR, SAE_HCR_CLEAR, "clear");
}

// Clears the engine and waits until the clear has finished.
inline void clear() {
    NORVA_SAE->SAEHCR |= SAE_HCR_CLEAR;
    wait_clear();
}

// Starts a command (bit lengths already written) and waits until it has finished.
inline void run(uint32_t command) {
    NORVA_SAE->SAEGPR0 = command;
    wait_bit(NORVA_SAE->SAEGPR0, SAE_GPR0_BUSY, "command");
}

} // namespace engine_steps

#endif // ALG_TESTS_ENGINE_STEPS_H
