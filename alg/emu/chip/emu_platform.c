/* The chip-side platform of the emulated KX3310: what firmware supplies around the library, in the
 * form the emulator's devices understand. The random number driver reads the emulated generator;
 * the CRT exponentiation hands its arguments to the host through a mailbox, so the key check runs
 * an implementation independent of the library. Plus the trap every call returns into.
 * Contracts: rng.h, Pairloom.h, emu_memory_map.h. */
#include "Pairloom.h"
#include "emu_memory_map.h"
#include "rng.h"

#define PLATFORM_REG(offset) (*(volatile UINT32*)(EMU_PLATFORM_BASE + (offset)))

U8 rng_init(U8 mode, U8 rate) {
    PLATFORM_REG(EMU_RNG_CTRL_OFFSET) = EMU_RNG_CTRL_START | (UINT32)rate << 8 | mode;
    return 0;
}

/* One register read per byte: the byte stream is then the generator's stream whatever the counts,
 * which keeps a seeded run byte-for-byte equal to the host build's. */
U8 rng_get_rand(U8* buf, U16 count) {
    for (U16 i = 0; i < count; ++i) {
        buf[i] = (U8)PLATFORM_REG(EMU_RNG_DATA_OFFSET);
    }
    return 0;
}

U8 rsa_modexpwithcrt(U8* in, U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* out, U16 nbitlen) {
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 0) = (UINT32)in;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 4) = (UINT32)p;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 8) = (UINT32)q;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 12) = (UINT32)dp;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 16) = (UINT32)dq;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 20) = (UINT32)u;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 24) = (UINT32)out;
    PLATFORM_REG(EMU_CRT_ARG_OFFSET + 28) = nbitlen;
    PLATFORM_REG(EMU_CRT_CALL_OFFSET) = 1;
    return (U8)PLATFORM_REG(EMU_CRT_RESULT_OFFSET);
}

/* Every call the runner makes returns here (its link register); the runner stops on reaching this
 * address, so the breakpoint only runs if something jumped here some other way. */
__attribute__((naked, noreturn, used, section(".text.emu_return_trap"))) void
emu_return_trap(void) {
    __asm__ volatile("bkpt #0");
}

/* Never called by the library: the runner's own tests call it to see an undefined instruction stop
 * the run with a clear message. */
__attribute__((naked, noreturn, used)) void emu_undefined_instruction(void) {
    __asm__ volatile("udf #0");
}
