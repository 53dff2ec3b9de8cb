// Hashwell: SHA-512 and SHA-384 (FIPS 180-4) on the SAE engine's hash unit.
//
// Contract:
// - The engine keeps the chaining state from init until result: one hash computation at a time on
//   the chip, across all contexts. An init for a second context destroys the first one's state; no
//   PKA operation may run between an init and its result. The hash functions enable the engine
//   themselves and release it (clear, then disable) at result, like rsa_close: PKA work after a
//   hash starts with rsa_init again.
// - Calling order: init, input any number of times (none included), result once; then init again.
//   SHA-384 uses sha384_init and sha384_result; its input is SHA-512's.
// - The caller owns the context and every buffer; message bytes are read in order, digests are
//   written in the standard's byte order: 64 bytes (SHA-512) or exactly 48 bytes (SHA-384). The
//   digest buffer must not overlap the context.
// - Busy-waits have no time-out. Nothing is allocated.
// Result codes (returned as U8):
//   HashSuccess       success
//   HashNull          a required pointer is null; nothing was changed
//   HashInputTooLong  the message reached 2^125 bytes: stored in Corrupted, and every later input
//                     and result on the context returns it until the next init
//   HashStateError    engine set-up failed (init), or invalid set-up selector
//   HashLenError      declared for callers; no function returns it
#ifndef HASHWELL_H
#define HASHWELL_H

#include "TypeDefine.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { HashSuccess = 0, HashNull = 1, HashInputTooLong = 2, HashStateError = 3, HashLenError = 4 };

#define SHA512_BLOCK_SIZE 128
#define SHA512_DIGEST_SIZE 64
#define SHA384_DIGEST_SIZE 48

// Largest top word of the byte counter: 2^125 bytes and more have no 128-bit bit count.
#define SHA512_MAX_TOP_WORD 0x1FFFFFFFu

// Set-up selectors of sha384_512_init_1.
#define SHA384_FLAG 1
#define SHA512_FLAG 2

typedef struct {
    U32 byteLen[4];                      // bytes taken in, 128-bit; byteLen[0] most significant
    U8 Message_Block[SHA512_BLOCK_SIZE]; // bytes not yet handed to the engine
    U8 Message_Block_Index;              // valid bytes in Message_Block (0..127 between calls)
    S8 Corrupted;                        // 0, or HashInputTooLong (sticky)
} SHA512Context;
typedef SHA512Context SHA384Context;

// FIPS 180-4 constants, each 64-bit word as 8 bytes, most significant first, in the standard's
// order: the 80 round constants and the two initial hash values.
extern const U8 SHA512_K[640];
extern const U8 SHA512_V[64];
extern const U8 SHA384_V[64];

// ---- Public operations ----------------------------------------------------------------------

U8 sha512_init(SHA512Context* context);
U8 sha384_init(SHA384Context* context);
// Absorbs byteLen bytes of message. byteLen 0 returns HashSuccess at once, even with null pointers
// or a corrupted context.
U8 sha512_input(SHA512Context* context, const U8* message, U32 byteLen);
U8 sha384_input(SHA384Context* context, const U8* message, U32 byteLen);
// Pads, writes the digest (64 or 48 bytes) and releases the engine.
U8 sha512_result(SHA512Context* context, U8* digest);
U8 sha384_result(SHA384Context* context, U8* digest);
// One-shot hashes on a context of their own. in must not be null, even for inByteLen 0. On a
// failure the engine is not released.
U8 sha512_hash(const U8* in, U32 inByteLen, U8* digest);
U8 sha384_hash(const U8* in, U32 inByteLen, U8* digest);

// ---- Inner steps (global for the object's own use) ------------------------------------------

// Enables and clears the engine, selects the hash unit, loads IV (64 bytes) and the round
// constants. flag SHA384_FLAG or SHA512_FLAG; any other returns HashStateError with the engine
// left enabled and nothing copied. A null IV returns HashNull.
U8 sha384_512_init_1(const U8* IV, U8 flag);
// Adds byteLen to the 128-bit counter; returns 1 when the count has reached 2^125 bytes (top word
// above SHA512_MAX_TOP_WORD), whose bit count no longer fits the 128-bit length field, else 0.
// The amount stays added either way.
U8 sha512_plus_bytelen(SHA512Context* context, U32 byteLen);
// Has the engine absorb Message_Block; Message_Block_Index becomes 0.
void sha512_processmessageblock(SHA512Context* context);
// FIPS 180-4 padding with the 128-bit bit count; absorbs the final block(s).
void sha512_padmessage(SHA512Context* context);

#ifdef __cplusplus
}
#endif

#endif // HASHWELL_H
