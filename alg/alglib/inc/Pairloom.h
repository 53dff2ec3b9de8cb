// Pairloom: probable primes and RSA key pairs on the SAE engine.
//
// Conventions (as in Pkarith.h):
// - Numbers are unsigned big-integer byte strings, least significant byte first, in buffers the
//   caller owns. A length named ...bytelen counts bytes, ...bitlen/...bitLen counts bits, and
//   bytelen = (bitlen + 7) / 8.
// - Every function needs the engine opened with rsa_init() and owns it until it returns: no hash,
//   no other engine sequence and no interrupt handler may use the engine in between. After a hash
//   the engine must be opened again with rsa_init(). Nothing here opens or closes it.
// - Secrets: every key-generation function clears the engine before it returns, so no prime,
//   private exponent, phi or Miller-Rabin temporary stays in engine memory, and wipes its own
//   copies from the stack. The prime search and the tests on their own leave their last copies in
//   engine memory until the next clear or rsa_close() (their stack copies are wiped).
// - Nothing is allocated; no argument is checked beyond what each function states. Buffers of one
//   call must not overlap unless stated.
// - Results are the RSA result codes of Pkarith.h, returned as U8.
#ifndef PAIRLOOM_H
#define PAIRLOOM_H

#include "Pkarith.h"
#include "TypeDefine.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 53 odd primes from 3 to 251, ascending: the divisors of the trial division.
#define PAIRLOOM_PRIME_COUNT 53
extern const U8 PrimeTable[PAIRLOOM_PRIME_COUNT];

// Rounds of Miller-Rabin the prime search runs on every candidate.
#define PAIRLOOM_MR_ROUNDS 8

// Largest prime the search and the tests handle, in bytes (1024 bits).
#define PAIRLOOM_MAX_PRIME_BYTES 128

// Result codes of miller_rabin_test.
#define MR_PROBABLY_PRIME 0x00 // every round passed
#define MR_COMPOSITE 0xAA      // one round proved the candidate composite
#define MR_NO_ROUNDS 0x55      // asked for no rounds; the engine was not touched

// --- Prime generation ------------------------------------------------------------------------

// Leaves in prime[0 .. (bitLen+7)/8 - 1] a random probable prime of exactly bitLen bits whose two
// top bits are set: trial division by PrimeTable on the engine's divider, a Fermat test to base
// 223092870 and PAIRLOOM_MR_ROUNDS rounds of Miller-Rabin. bitLen from 64 to 1024. Never fails;
// runs until it finds one. Draws randomness from rng_get_rand. After a failed candidate the next
// is the old one plus 2 while its low 32 bits take that without a carry (so the residues of its
// upper part are reused), else a fresh random one. Every candidate takes one division by each of
// the 53 table primes, whichever divides it, so that the work done tells nothing of the prime
// found. The prime's last copies stay in engine memory until the next clear or rsa_close(); its
// residue table is wiped from the stack before the search returns.
void rsa_get_prime(U8* prime, U16 bitLen);

// Forces the fixed bits of a candidate of bitlen bits (bitlen >= 9) over its random bytes: clears
// the bits above bitlen, sets the two top bits and bit 0. Writes only the top byte(s) and byte 0.
void fillprime(U8* prime, U16 bitlen);

// buf[i] = (a div 2^32) mod PrimeTable[i] for all 53 primes, on the engine's divider.
// abytelen from 5 to 4 + 764. Clears the engine; leaves SAECR as it found its low byte.
void rsa_div_prime_table(U8* a, U16 abytelen, U8* buf);

// 0 if the len-byte value at datum is exactly 1, else 1. len at least 1.
U8 check_equ_big_one(U8* datum, U16 len);

// Fermat test of the odd candidate prime (pbytelen bytes, exactly pbitLen bits, no factor below
// 24) to base 223092870: 0 if base^(n-1) mod n = 1, else 1. Does not clear the engine: PKA_A_AREA
// must be zero beyond its first 32-bit word, as a clear leaves it.
U8 fermat_test(U8* prime, U16 pbytelen, U16 pbitLen);

// Miller-Rabin test of the odd candidate prime n (pbytelen bytes, at most
// PAIRLOOM_MAX_PRIME_BYTES, n >= 5) with loop random odd bases between 3 and n - 2. Returns
// MR_PROBABLY_PRIME, MR_COMPOSITE or MR_NO_ROUNDS (loop 0, engine untouched).
// Clears the engine; wipes its copies of n - 1 and the bases from the stack before returning.
U8 miller_rabin_test(U8* prime, U16 pbytelen, U16 loop);

// --- RSA key generation ----------------------------------------------------------------------
//
// Lengths: nbitlen even, 128 to 2048 (else RSANBitlenError); ebitlen 2 to nbitlen (else
// RSAEBitlenError); pbitlen = nbitlen / 2, pbytelen = (pbitlen + 7) / 8. Nothing is written when
// a length is refused.
// Buffers: e ebytelen bytes; d nbytelen bytes; n 2 * pbytelen bytes (one more than nbytelen when
// pbitlen % 8 is 1 to 4, the extra top byte then 0; used as scratch meanwhile); p, q, dp, dq, u
// pbytelen bytes each (u is scratch meanwhile).
// With the library choosing e: ebitlen 2, 5 and 17 give 3, 17 and 65537; any other ebitlen a
// random odd e of exactly ebitlen bits. A caller-supplied e must be odd (else FillEArgError,
// before anything else) and is never changed; one that no prime pair accepts (e.g. not below
// any possible phi) makes the generation run without end.
// Every key is proved by encrypting and decrypting a test message before it is returned.

// Plain key (e, d, n), d = e^-1 mod (p-1)(q-1). mode 0: library chooses e; mode 1: caller's e.
U8 rsa_rawgetkey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen, U8 mode);
U8 rsa_getkey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen);    // mode 0
U8 rsa_getprikey(U8* e, U8* d, U8* n, U16 ebitlen, U16 nbitlen); // mode 1

// CRT key: p > q, dp = e^-1 mod (p-1), dq = e^-1 mod (q-1), u = q^-1 mod p, n = p * q.
U8 rsa_getrawcrtkey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen,
                    U8 mode);
U8 rsa_getcrtkey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen);
U8 rsa_getcrtprikey(U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* e, U8* n, U16 ebitlen, U16 nbitlen);

// Forces the fixed bits of the random exponent already in e (ebitlen bits: top bit, or the two top
// bits when ebitlen % 8 is 0, and bit 0) and, when ebitlen is not below nbitlen, clears bits of e
// in the highest byte where it exceeds the value in n (phi during generation). That does not
// always bring e below n (the byte can end equal to n's with lower bytes above); key generation
// checks the result and counts an exponent not below phi as a failed one.
void fill_para_e(U8* e, U16 ebitlen, U8* n, U16 nbitlen);

// CRT exponentiation outside the library (the platform provides it): writes c^d mod n into out,
// nbytelen bytes, from the nbytelen-byte ciphertext in using p, q, dp, dq, u (pbytelen bytes each,
// p > q, u = q^-1 mod p). in and out may be the same buffer. The result code is not looked at.
U8 rsa_modexpwithcrt(U8* in, U8* p, U8* q, U8* dp, U8* dq, U8* u, U8* out, U16 nbitlen);

#ifdef __cplusplus
}
#endif

#endif // PAIRLOOM_H
