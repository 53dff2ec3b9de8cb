// Pkarith: big-integer arithmetic on the SAE engine's public-key accelerator (PKA).
//
// Conventions of the whole library:
// - A number is an unsigned big-integer byte string: a U8 array the caller owns, least
//   significant byte first, with a separate U16 length. A length named ...bytelen counts bytes,
//   one named ...bitlen counts bits; where one comes from the other, bytelen = (bitlen + 7) / 8.
//   High-order zero bytes are allowed.
// - Nothing is allocated and no argument is checked beyond what a function states: keeping
//   operands inside the engine areas (algorithm.h) and the caller's buffers is the caller's duty.
//   Null pointers and lengths beyond the limits are caller errors with no defined outcome.
// - Engine functions need rsa_init() first (and again after any hash, which releases the engine),
//   run one engine sequence to completion on the caller's thread, busy-waiting without time-out,
//   and must not be interleaved with another engine sequence or an interrupt handler using the
//   engine. Functions marked "CPU only" touch no hardware and are safe from any thread.
// - Buffers of one call must not overlap unless the function says so.
// - Result codes are the RSA result codes below, returned as U8; a few functions return 0/1 or a
//   byte length, as stated.
#ifndef PKARITH_H
#define PKARITH_H

#include "TypeDefine.h"

#ifdef __cplusplus
extern "C" {
#endif

// RSA result codes of the library (returned as U8).
enum {
    RSASuccess = 0,          // the operation succeeded
    ModInvNotExsited = 1,    // rsa_mod_inv: no inverse exists
    FillEArgError = 2,       // key generation: a supplied exponent is even
    RSANBitlenError = 3,     // key generation: modulus bit length refused
    RSAEBitlenError = 4,     // key generation: exponent bit length refused
    RSADBitlenError = 5,     // for callers; no library function returns it
    RSANEvenError = 6,       // for callers; no library function returns it
    AHECModExpCalError = 7,  // for callers; no library function returns it
    RSAInputTooBig = 8,      // for callers; no library function returns it
    SafeModExpError = 9,     // for callers; no library function returns it
    SafeCRTModExpError = 10, // for callers; no library function returns it
    RSACloseError = 11       // for callers; no library function returns it
};

// The byte rsa_chk_equ_pattern looks for; key generation fills its test message with it.
#define RSA_CHECK_PATTERN 0xA5u

// Results of the compares (pka_cmp_calc, compare_u8, rsa_compare).
#define RSA_CMP_EQUAL 0u   // a = b
#define RSA_CMP_GREATER 1u // a > b
#define RSA_CMP_LESS 2u    // a < b

// ---- Engine open and close ------------------------------------------------------------------

// Initialises the random number driver (rng_init(15, 255)), enables and clears the engine, selects
// the PKA (SAECR = 0) and zeroes SAEGPR0..5. Always RSASuccess.
U8 rsa_init(void);
// Clears the engine (wiping its data memory), then disables it. Always RSASuccess.
U8 rsa_close(void);
// Called by pka_cmp_calc when the engine reports an impossible compare status. Does nothing here
// and returns; it is a weak symbol, so a product may link its own (e.g. a warm reset of the chip).
void warm_reset(void);

// ---- PKA primitives -------------------------------------------------------------------------
// One engine command on operands the caller placed in engine memory (PKA_A_AREA, PKA_B_AREA and
// for some PKA_N_AREA, PKA_E_AREA); the result replaces A. They neither clear nor copy. A caller
// starting a fresh computation clears the engine first, so every byte beyond its operands is zero.

// A <- A + B over bytelen + 1 bytes. Returns the significant byte length of A (a carry out of byte
// bytelen - 1 shows as bytelen + 1).
U16 pka_add_calc(U16 bytelen);
// A <- A - B over bytelen bytes; A >= B required. Returns the significant byte length of A.
U16 pka_sub_calc(U16 bytelen);
// A <- 2A over bytelen + 1 bytes. Returns the significant byte length of A.
U16 pka_lshift_calc(U16 bytelen);
// A <- A / 2 over bytelen bytes. Returns the significant byte length of A.
U16 pka_rshift_calc(U16 bytelen);
// Compares A with B over max(abytelen, bbytelen) bytes: RSA_CMP_EQUAL, _GREATER or _LESS. An
// engine status (the whole SAEGPR1) that is none of the three codes calls warm_reset() and then
// reports RSA_CMP_EQUAL.
U8 pka_cmp_calc(U16 abytelen, U16 bbytelen);
// A <- A^E mod N with the variant MEXP_T (PKA_MEXP_T_KEYGEN or PKA_MEXP_T_GENERAL, algorithm.h);
// pbitlen is N's exact bit length, ebitlen E's. Needs pka_mgmrpre_calc for the same N since the
// last clear; N was placed before it, E and A after it (A may already have been there). Always 0.
U8 pka_mexp_calc(U8 MEXP_T, U16 pbitlen, U16 ebitlen);
// Montgomery pre-computation for the N in PKA_N_AREA of exactly pbitlen bits (N odd). Leaves the
// other areas as they were. Always 0.
U8 pka_mgmrpre_calc(U16 pbitlen);
// Loads supplied Montgomery parameters for the N in PKA_N_AREA of exactly pbitlen bits: a 32-bit
// word (-N^-1 mod 2^32, least significant byte first) at PKA_B_AREA and R^2 mod N at PKA_INV_AREA
// in (pbitlen + 7) / 8 bytes, where R = 2^(32 * ceil(pbitlen / 32)). Always 0.
U8 pka_mgmrpre_init(U16 pbitlen);

// ---- Byte-string tools (CPU only) -----------------------------------------------------------

// Compares a and b as unsigned integers, leading zero bytes ignored. endian 0: least significant
// byte first; any other value: most significant byte first. Returns RSA_CMP_EQUAL, _GREATER or
// _LESS; two empty strings are equal.
U8 compare_u8(U8* a, U16 abytelen, U8* b, U16 bbytelen, U16 endian);
// dst[i] = src[bytelen - 1 - i]. dst == src reverses in place; other overlaps are not allowed.
void memcpy_reverse(U8* dst, U8* src, U16 bytelen);
// Bit length of the value a (0 for zero and for abytelen 0).
U16 rsa_getbitlen(U8* a, U16 abytelen);
// 0 if every one of the abytelen bytes is RSA_CHECK_PATTERN (also for abytelen 0), else 1.
U8 rsa_chk_equ_pattern(U8* a, U16 abytelen);

// ---- Random numbers -------------------------------------------------------------------------

// Draws a non-zero random number of at most bitlen bits into rand[0 .. (bitlen + 7) / 8 - 1] (the
// top bit is not forced). Returns 0 on success; 1 for bitlen 0 (rand untouched) or after 256
// draws that were all zero (rand then holds the last, zero, draw). Needs rsa_init() earlier.
U8 rsa_get_rand(U8* rand, U16 bitlen);

// ---- Big-integer arithmetic -----------------------------------------------------------------
// Each engine operation clears the engine, copies its operands in, runs its command(s) and copies
// the result out. Limits set by the engine memory are given per function.

// out <- a^e mod n, nbytelen bytes; a read over nbytelen bytes and below n; nbitlen and ebitlen at
// most 2048. Always RSASuccess.
U8 rsa_mexp(U8* a, U8* e, U8* n, U8* out, U16 ebitlen, U16 nbitlen);
// out <- a * b in abytelen + bbytelen bytes (abytelen + bbytelen at most 1536).
void rsa_mul(U8* a, U8* b, U8* out, U16 abitlen, U16 bbitlen);
// a <- a + b; a must hold max(abytelen, bbytelen) + 1 bytes (at most 1536), zero above abytelen.
// Returns the significant byte length of the sum.
U16 rsa_add(U8* a, U16 abytelen, U8* b, U16 bbytelen);
// a <- a - b over abytelen bytes (a >= b, b's significant length at most abytelen). Returns the
// significant byte length of the difference.
U16 rsa_sub(U8* a, U16 abytelen, U8* b, U16 bbytelen);
// compare_u8(a, abytelen, b, bbytelen, 0). CPU only.
U8 rsa_compare(U8* a, U16 abytelen, U8* b, U16 bbytelen);
// out <- a * b mod n, nbytelen bytes; a and b read over nbytelen bytes and below n (nbitlen at
// most 2048).
void rsa_mod_mul(U8* a, U8* b, U8* n, U8* out, U16 nbitlen);
// Divides Dividend (Dbytelen bytes, at most 764) by the 4-byte Divisor: Reminder gets the 4-byte
// remainder; Result the quotient in Dbytelen bytes when NeedResult is exactly 1.
void rsa_mod_div(U8 NeedResult, U8* Dividend, U16 Dbytelen, U8* Divisor, U8* Result, U8* Reminder);
// out <- a^-1 mod n in nbytelen bytes (a at most 300 bytes, n at most 256). RSASuccess, or
// ModInvNotExsited with out untouched. An engine status that is neither "no inverse" nor success
// (read as the whole register, as pka_cmp_calc reads it) calls warm_reset() and then reports
// ModInvNotExsited: a faulted inverse is never handed out.
U8 rsa_mod_inv(U8* a, U8* n, U8* out, U16 abitlen, U16 nbitlen);
// a <- a + 1 in place; a must hold abytelen + 1 bytes. Returns the length afterwards. CPU only.
U16 rsa_bigint_add_one(U8* a, U16 abytelen);

// ---- Modular reduction ----------------------------------------------------------------------
// out <- a mod p (p not zero). See each function for its range and what it writes.

// One engine reduction: a of at most twice p's bit length (the engine's reduction takes no more).
// Writes pbytelen bytes; returns pbytelen.
U16 rsa_mod0(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out);
// Bit-serial division; a at most 8190 bytes longer than p. Returns the significant length.
U16 rsa_mod1(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out);
// a of at most twice p's bit length; p odd (the engine's Montgomery multiply needs it). a and p
// are only read. out must overlap neither a nor p: the reduction parks 2^k mod p in out while it
// still reads both (out == p gives a wrong result). Returns the significant length.
U16 rsa_mod2(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* out);
// As rsa_mod2 with the caller's Montgomery parameters H of p (the format of pka_mgmrpre_init:
// 4-byte word, then p's significant byte length of bytes); out must overlap none of a, p and H.
U16 rsa_mod3(U8* a, U16 abytelen, U8* p, U16 pbytelen, U8* H, U8* out);

#ifdef __cplusplus
}
#endif

#endif // PKARITH_H
