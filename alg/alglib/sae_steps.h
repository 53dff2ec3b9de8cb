// The steps every engine sequence of the library is made of: clear, write a bit length, run a
// command, release. Internal to the library objects (not installed with the public headers).
#ifndef SAE_STEPS_H
#define SAE_STEPS_H

#include "TypeDefine.h"
#include "algorithm.h"

// Busy-waits until the engine has finished a clear (no time-out: the engine always finishes).
static inline void sae_wait_clear(void) {
    while ((NORVA_SAE->SAEHCR & SAE_HCR_CLEAR) != 0) {
    }
    SAE_MEMORY_BARRIER();
}

// Clears the engine: afterwards its whole data memory reads as zero.
static inline void sae_clear(void) {
    SAE_MEMORY_BARRIER();
    NORVA_SAE->SAEHCR |= SAE_HCR_CLEAR;
    sae_wait_clear();
}

// Writes a whole 16-bit operation bit length: SAEGPR3 then SAEGPR2 (the engine reads the low byte
// of SAEGPR3).
static inline void sae_set_bitlen(U16 bitlen) {
    NORVA_SAE->SAEGPR3 = bitlen;
    NORVA_SAE->SAEGPR2 = bitlen >> 8;
}

// Starts a command (the bit lengths are already written) and busy-waits until it has finished.
static inline void sae_run(U32 command) {
    SAE_MEMORY_BARRIER();
    NORVA_SAE->SAEGPR0 = command;
    while ((NORVA_SAE->SAEGPR0 & SAE_GPR0_BUSY) != 0) {
    }
    SAE_MEMORY_BARRIER();
}

// The status a compare or an inverse has just left in SAEGPR1, as the whole register: the engine
// leaves one of the three 8-bit codes there, so any other value, stray upper bits included, is a
// fault. Every reader of the status goes through here, so all of them see it the same width.
static inline U32 sae_status(void) {
    return NORVA_SAE->SAEGPR1;
}

// Wipes the engine's data memory, then disables the engine.
static inline void sae_release(void) {
    sae_clear();
    NORVA_SAE->SAEHCR &= ~SAE_HCR_ENABLE;
}

#endif // SAE_STEPS_H
