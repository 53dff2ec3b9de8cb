// The SAE (security algorithm engine) as the library sees it: its register block, its data memory
// with the areas each unit uses, the command codes, the register bits and the status codes. This
// is the one place where offsets, bits and codes are named; all engine access in the library goes
// through NORVA_SAE and SAE_RAM.
//
// Two builds, one library source:
// - On the chip the registers are volatile UINT32 at 0x40032000 and the data memory lies at
//   0x40030000.
// - With KELVO_SAE_HOST defined (C++ only) each register is a proxy that hands every read and
//   write to the engine model (alg/host), and SAE_RAM is the model's 8 KiB, addressed as plain
//   memory. The model keeps a command's busy bit, and a clear's bit, reading 1 for some polls, as
//   the engine does; the library's busy-waits are the only way to see the work finished.
//
// Data conventions of the engine:
// - The PKA areas hold unsigned integers least significant byte first (the CPU's order), as long
//   as SAECR bits 4 and 5 are clear (rsa_init writes SAECR = 0).
// - Bit lengths go through SAEGPR2 (high byte) and SAEGPR3 (low byte): the engine reads
//   SAEGPR2 * 256 + (SAEGPR3 mod 256). The exponent bit length goes through SAEGPR4/SAEGPR5 alike.
// - The divider areas hold 32-bit words, most significant word first; the byte order inside a
//   word is the CPU's with SAECR bits 4 and 5 clear, most significant first with both set.
// - The engine's documentation makes the data memory addressable by the CPU byte by byte, and
//   lets memcpy, memset and the random number driver reach it. The library nevertheless reaches it
//   through whole 32-bit words at multiples of 4 only, a choice on the safe side: the memory lies
//   in the Device region, where the architecture leaves unaligned accesses unpredictable, and the
//   library then relies on no more than any memory-mapped block gives. Its accesses all go through
//   one layer (sae_memory.h, internal to the objects); it points neither memcpy nor memset at it.
// - The engine is one shared block: one sequence (PKA or hash) at a time, no interrupt handler in
//   between. Nothing here locks.
#ifndef ALGORITHM_H
#define ALGORITHM_H

#include "TypeDefine.h"

#ifdef __cplusplus
#include <stddef.h>
#define SAE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <stddef.h>
#define SAE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// ---- Addresses -----------------------------------------------------------------------------

#define SAE_REG_BASE 0x40032000UL // register block
#define SAE_RAM_BASE 0x40030000UL // engine data memory
#define SAE_RAM_SIZE 0x2000u      // 8 KiB

// ---- Register offsets (from SAE_REG_BASE) ----------------------------------------------------

#define SAE_CR_OFFSET 0x00       // SAECR: control, byte order and unit select
#define SAE_HCR_OFFSET 0x04      // SAEHCR: clear and enable
#define SAE_SR_OFFSET 0x08       // SAESR: status, unused by the library
#define SAE_GPR0_OFFSET 0x0C     // SAEGPR0: command word, bit 7 busy
#define SAE_GPR1_OFFSET 0x10     // SAEGPR1: compare / inverse status
#define SAE_GPR2_OFFSET 0x14     // SAEGPR2: bit length, high byte
#define SAE_GPR3_OFFSET 0x18     // SAEGPR3: bit length low byte; divider: dividend words
#define SAE_GPR4_OFFSET 0x1C     // SAEGPR4: exponent bit length, high byte
#define SAE_GPR5_OFFSET 0x20     // SAEGPR5: exponent bit length, low byte
#define SAE_MASKCR_OFFSET 0x24   // unused by the library
#define SAE_MASKDAT0_OFFSET 0x28 // unused by the library
#define SAE_MASKDAT1_OFFSET 0x2C // unused by the library
#define SAE_MASKDAT2_OFFSET 0x30 // unused by the library
#define SAE_BUFCR_OFFSET 0x34    // unused by the library
#define SAE_REG_COUNT 14

// ---- Register bits and values ----------------------------------------------------------------

#define SAE_CR_PKA 0x00u       // SAECR value of the PKA: CPU byte order, PKA selected
#define SAE_CR_HASH_SEL 0x01u  // SAECR bit 0: hash unit selected instead of the PKA
#define SAE_CR_BYTE_SWAP 0x30u // SAECR bits 4+5: words most significant byte first
#define SAE_CR_HASH 0x31u      // SAECR value of the hash unit: selected, words big-endian

#define SAE_HCR_CLEAR 0x01u  // SAEHCR bit 0: write 1 to clear the engine; reads 1 until done
#define SAE_HCR_ENABLE 0x08u // SAEHCR bit 3: engine enabled

#define SAE_GPR0_BUSY 0x80u    // SAEGPR0 bit 7: start a command; reads 1 while it runs
#define SAE_GPR0_OP_MASK 0x7Fu // SAEGPR0 bits 0-6: the operation

// ---- PKA commands (value written to SAEGPR0, start bit included) -------------------------------

#define PKA_CMD_ADD 0x80u       // A <- A + B          bitlen (bytelen + 1) * 8
#define PKA_CMD_SUB 0x81u       // A <- A - B, A >= B   bitlen bytelen * 8
#define PKA_CMD_LSHIFT 0x82u    // A <- 2A             bitlen (bytelen + 1) * 8
#define PKA_CMD_RSHIFT 0x83u    // A <- A / 2          bitlen bytelen * 8
#define PKA_CMD_CMP 0x84u       // compare A, B; status in SAEGPR1; bitlen max * 8 + 1
#define PKA_CMD_MOD 0x87u       // B <- B mod N        bitlen of N
#define PKA_CMD_MUL 0x88u       // A <- A * B          abitlen + bbitlen
#define PKA_CMD_MODINV 0x89u    // INV_RESULT <- INV_AREA^-1 mod N; status in SAEGPR1
#define PKA_CMD_MGMR_CALC 0x90u // Montgomery pre-computation for N
#define PKA_CMD_MGMR_INIT 0x91u // load supplied Montgomery parameters for N
#define PKA_CMD_MODMUL 0xA0u    // A <- A * B mod N, after 0x90 or 0x91 for the same N
#define PKA_CMD_MEXP 0x80u      // exponentiation: PKA_CMD_MEXP | MEXP_T
#define SAE_CMD_DIV 0xC0u       // divider: divisor word, dividend words -> remainder, quotient

// Exponentiation variants (MEXP_T). Both leave A^E mod N in PKA_A_AREA; what either leaves in the
// other areas is not promised, so nothing is read back from them.
#define PKA_MEXP_T_KEYGEN 0x24u  // prime tests and the key round trip
#define PKA_MEXP_T_GENERAL 0x26u // rsa_mexp

// ---- Hash unit commands (SAEGPR0 with SAECR = SAE_CR_HASH) --------------------------------------
// The mode value stays in the low bits; setting SAE_GPR0_BUSY on top of it absorbs the block at
// SAE_HASH_BLOCK into the state at SAE_HASH_STATE with the constants at SAE_HASH_K.

#define SAE_HASH_CMD_SETUP 0x02u  // written during set-up, before the clear has finished
#define SAE_HASH_CMD_SHA384 0x03u // SHA-384 mode
#define SAE_HASH_CMD_SHA512 0x04u // SHA-512 mode

// ---- Engine status codes (SAEGPR1) ------------------------------------------------------------
// After PKA_CMD_CMP one of the three; after PKA_CMD_MODINV, PKA_CMP_LESS means "no inverse" and
// PKA_CMP_EQUAL success. The codes are 8-bit values that the engine leaves as the whole register:
// the library reads all 32 bits, and any other value (a code with stray upper bits among them) is
// a fault.
#define PKA_CMP_EQUAL 0x3Cu
#define PKA_CMP_GREATER 0x5Au
#define PKA_CMP_LESS 0xA5u

// ---- Engine data memory areas (offsets from SAE_RAM) ------------------------------------------

#define PKA_N_OFFSET 0x000u   // modulus N, 256 bytes
#define PKA_E_OFFSET 0x100u   // exponent E, 256 bytes
#define PKA_A_OFFSET 0x200u   // operand / result A, 0x600 bytes
#define PKA_INV_OFFSET 0x600u // inverse operand; byte part of Montgomery parameters, 300 bytes
#define PKA_INV_RESULT_OFFSET 0x72Cu // inverse result, up to 256 bytes
#define PKA_B_OFFSET 0x800u        // operand B, reduction value/result; Montgomery word, 2048 bytes
#define SAE_DIV_OFFSET 0x1000u     // divisor word, then the dividend words from +4
#define SAE_DIV_OUT_OFFSET 0x1300u // remainder word, then the quotient words from +4
#define SAE_HASH_STATE_OFFSET 0x000u // hash: chaining state, 64 bytes, big-endian words
#define SAE_HASH_BLOCK_OFFSET 0x040u // hash: the 128-byte block to absorb next
#define SAE_HASH_K_OFFSET 0x0C0u     // hash: the 80 round constants, 640 bytes, big-endian words

#define PKA_N_SIZE 0x100u
#define PKA_E_SIZE 0x100u
#define PKA_A_SIZE 0x600u
#define PKA_INV_SIZE 300u
#define PKA_INV_RESULT_SIZE 0x100u
#define PKA_B_SIZE 0x800u
#define SAE_DIV_MAX_WORDS 191u // dividend words that fit between SAE_DIV_AREA + 4 and SAE_DIV_OUT
#define SAE_HASH_STATE_SIZE 64u
#define SAE_HASH_BLOCK_SIZE 128u
#define SAE_HASH_K_SIZE 640u

// ---- The two builds ---------------------------------------------------------------------------

#if defined(KELVO_SAE_HOST)

#ifndef __cplusplus
#error "The host build of the engine registers needs C++"
#endif

class SaeRegister;
// Defined by the host bus (alg/host): hand one register access to the engine model.
void sae_host_register_write(SaeRegister* reg, UINT32 value);
UINT32 sae_host_register_read(const SaeRegister* reg);
U8* sae_host_memory();

// A register of the host build: every read and write goes to the engine model, which keeps the
// register values, may start a command on a write and counts a read as a poll.
class SaeRegister {
public:
    SaeRegister() = default;
    SaeRegister(const SaeRegister&) = delete;
    SaeRegister& operator=(const SaeRegister&) = delete;

    SaeRegister& operator=(UINT32 value) {
        sae_host_register_write(this, value);
        return *this;
    }
    // Read-modify-write, as on the chip: one read, then one write.
    SaeRegister& operator|=(UINT32 bits) { return *this = sae_host_register_read(this) | bits; }
    SaeRegister& operator&=(UINT32 bits) { return *this = sae_host_register_read(this) & bits; }
    operator UINT32() const { return sae_host_register_read(this); }

private:
    [[maybe_unused]] UINT32 unused_ = 0; // keeps the block's layout: one word per register
};
typedef SaeRegister SAE_REG;

#else

typedef volatile UINT32 SAE_REG;

#endif

typedef struct {
    SAE_REG SAECR;
    SAE_REG SAEHCR;
    SAE_REG SAESR;
    SAE_REG SAEGPR0;
    SAE_REG SAEGPR1;
    SAE_REG SAEGPR2;
    SAE_REG SAEGPR3;
    SAE_REG SAEGPR4;
    SAE_REG SAEGPR5;
    SAE_REG SAEMASKCR;
    SAE_REG SAEMASKDAT0;
    SAE_REG SAEMASKDAT1;
    SAE_REG SAEMASKDAT2;
    SAE_REG SAEBUFCR;
} NORVA_SAE_TypeDef;

SAE_STATIC_ASSERT(sizeof(SAE_REG) == 4, "a register is one 32-bit word");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAECR) == SAE_CR_OFFSET, "SAECR offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEHCR) == SAE_HCR_OFFSET, "SAEHCR offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAESR) == SAE_SR_OFFSET, "SAESR offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR0) == SAE_GPR0_OFFSET, "SAEGPR0 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR1) == SAE_GPR1_OFFSET, "SAEGPR1 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR2) == SAE_GPR2_OFFSET, "SAEGPR2 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR3) == SAE_GPR3_OFFSET, "SAEGPR3 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR4) == SAE_GPR4_OFFSET, "SAEGPR4 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEGPR5) == SAE_GPR5_OFFSET, "SAEGPR5 offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEMASKCR) == SAE_MASKCR_OFFSET, "SAEMASKCR offset");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEMASKDAT0) == SAE_MASKDAT0_OFFSET, "MASKDAT0");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEMASKDAT1) == SAE_MASKDAT1_OFFSET, "MASKDAT1");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEMASKDAT2) == SAE_MASKDAT2_OFFSET, "MASKDAT2");
SAE_STATIC_ASSERT(offsetof(NORVA_SAE_TypeDef, SAEBUFCR) == SAE_BUFCR_OFFSET, "SAEBUFCR offset");
SAE_STATIC_ASSERT(sizeof(NORVA_SAE_TypeDef) == SAE_REG_COUNT * 4, "fourteen registers");

#if defined(KELVO_SAE_HOST)

extern NORVA_SAE_TypeDef sae_host_registers; // the proxies (alg/host)
#define NORVA_SAE (&sae_host_registers)
#define SAE_RAM (sae_host_memory())
// Every register access is a call into the model, which the compiler cannot move memory across.
#define SAE_MEMORY_BARRIER() ((void)0)

#elif defined(__cplusplus)

#define NORVA_SAE (reinterpret_cast<NORVA_SAE_TypeDef*>(SAE_REG_BASE))
#define SAE_RAM (reinterpret_cast<U8*>(SAE_RAM_BASE))
// The data memory is plain memory to the compiler: keep its reads and writes on their side of the
// register accesses that start a command and wait for it.
#define SAE_MEMORY_BARRIER() __asm__ volatile("" ::: "memory")

#else

#define NORVA_SAE ((NORVA_SAE_TypeDef*)SAE_REG_BASE)
#define SAE_RAM ((U8*)SAE_RAM_BASE)
#define SAE_MEMORY_BARRIER() __asm__ volatile("" ::: "memory")

#endif

#define PKA_N_AREA (SAE_RAM + PKA_N_OFFSET)
#define PKA_E_AREA (SAE_RAM + PKA_E_OFFSET)
#define PKA_A_AREA (SAE_RAM + PKA_A_OFFSET)
#define PKA_INV_AREA (SAE_RAM + PKA_INV_OFFSET)
#define PKA_INV_RESULT (SAE_RAM + PKA_INV_RESULT_OFFSET)
#define PKA_B_AREA (SAE_RAM + PKA_B_OFFSET)
#define SAE_DIV_AREA (SAE_RAM + SAE_DIV_OFFSET)
#define SAE_DIV_OUT (SAE_RAM + SAE_DIV_OUT_OFFSET)
#define SAE_HASH_STATE (SAE_RAM + SAE_HASH_STATE_OFFSET)
#define SAE_HASH_BLOCK (SAE_RAM + SAE_HASH_BLOCK_OFFSET)
#define SAE_HASH_K (SAE_RAM + SAE_HASH_K_OFFSET)

#endif // ALGORITHM_H
