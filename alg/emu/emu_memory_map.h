/* Memory map of the emulated KX3310 that runs the shipped chip objects: shared by the chip-side
 * platform (C, Cortex-M4) and the host-side runner (C++), so each address is named once.
 *
 * - Flash holds the linked image (code and constant tables only: the library has no RAM data).
 * - SRAM is handed out by the runner: every buffer of a call sits on pages of its own and ends
 *   where an unmapped guard page begins, so the first byte written or read past a buffer stops the
 *   run. The stack occupies the top of SRAM with an unmapped guard page below it.
 * - The engine's data memory and register block are served by the engine model.
 * - The platform block is ours: the random generator the random number driver reads, and the
 *   mailbox through which the CRT exponentiation calls out to the host. */
#ifndef EMU_MEMORY_MAP_H
#define EMU_MEMORY_MAP_H

#define EMU_PAGE_SIZE 0x1000u /* the emulator maps memory in pages of this size */

#define EMU_FLASH_BASE 0x08000000u
#define EMU_FLASH_SIZE 0x40000u /* 256 KiB */

#define EMU_SRAM_BASE 0x20000000u
#define EMU_SRAM_SIZE 0x20000u /* 128 KiB */
#define EMU_STACK_TOP (EMU_SRAM_BASE + EMU_SRAM_SIZE)
#define EMU_STACK_SIZE 0x2000u /* 8 KiB; the page below it is the guard */
#define EMU_STACK_GUARD (EMU_STACK_TOP - EMU_STACK_SIZE - EMU_PAGE_SIZE)

#define EMU_SAE_RAM_BASE 0x40030000u /* 8 KiB of engine data memory */
#define EMU_SAE_REG_BASE 0x40032000u /* the fourteen engine registers, on a page of their own */

#define EMU_PLATFORM_BASE 0x40050000u
/* Random generator. */
#define EMU_RNG_CTRL_OFFSET                                                                        \
    0x00u                         /* write: bit 16 starts the generator; bits 0-7 mode, 8-15 rate  \
                                   */
#define EMU_RNG_DATA_OFFSET 0x04u /* read: the next random byte in bits 0-7 (generator started) */
#define EMU_RNG_CTRL_START 0x10000u
/* CRT mailbox: the eight arguments of rsa_modexpwithcrt, then a write of 1 to CALL runs the host's
 * exponentiation; RESULT holds its result code afterwards. */
#define EMU_CRT_ARG_OFFSET 0x10u /* eight words: in, p, q, dp, dq, u, out, nbitlen */
#define EMU_CRT_ARG_COUNT 8u
#define EMU_CRT_CALL_OFFSET 0x30u
#define EMU_CRT_RESULT_OFFSET 0x34u
#define EMU_PLATFORM_SIZE 0x38u

#endif /* EMU_MEMORY_MAP_H */
